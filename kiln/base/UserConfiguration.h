/*
 * Holds the renderer's settings as enums and numbers with their defaults. Enumerator order
 * matters: the JSON code in UserConfiguration.cpp maps each enumerator by index to a name, and
 * validate clamps by index. OptionCount ends each enum as a bound and is not a setting. fromJson
 * and readFile replace every field at once, and validate pulls out-of-range values back into
 * range.
 */
#pragma once

#include <cstdint>
#include <iosfwd>
#include <nlohmann/json_fwd.hpp>

namespace Kiln
{
// The renderer's persistent settings and their JSON form ("kiln.json").
struct UserConfiguration
{
  // Order must match the API name table; validate clamps to Automatic at most.
  enum class GraphicsAPI : uint32_t
  {
    D3D12,
    Vulkan,
    Metal,
    Automatic,
    OptionCount
  };

  enum class Resolution : uint32_t
  {
    Original,
    WindowIntegerScale,
    Manual,
    OptionCount
  };

  // Written to JSON as 0 or 1 rather than as a name; any positive number read back becomes Triple.
  enum class DisplayBuffering : uint32_t
  {
    Double,
    Triple,
    OptionCount
  };

  enum class Antialiasing : uint32_t
  {
    None,
    MSAA2X,
    MSAA4X,
    MSAA8X,
    OptionCount
  };

  enum class Filtering : uint32_t
  {
    Nearest,
    Linear,
    AntiAliasedPixelScaling,
    OptionCount
  };

  enum class AspectRatio : uint32_t
  {
    Original,
    Expand,
    Manual,
    OptionCount
  };

  enum class Upscale2D : uint32_t
  {
    Original,
    ScaledOnly,
    All,
    OptionCount
  };

  enum class RefreshRate : uint32_t
  {
    Original,
    Display,
    Manual,
    OptionCount
  };

  enum class InternalColorFormat : uint32_t
  {
    Standard,
    High,
    Automatic,
    OptionCount
  };

  enum class HardwareResolve : uint32_t
  {
    Disabled,
    Enabled,
    Automatic,
    OptionCount
  };

  // 16/9 and 0.1 as single-precision values widened.
  static constexpr double DefaultAspectTarget = double(16.0f / 9.0f);
  // validate keeps both aspect targets between this and 100.
  static constexpr double MinAspectTarget = double(0.1f);

  GraphicsAPI graphicsAPI = GraphicsAPI::Automatic;
  Resolution resolution = Resolution::WindowIntegerScale;
  DisplayBuffering displayBuffering = DisplayBuffering::Double;
  Antialiasing antialiasing = Antialiasing::None;
  // validate clamps this to 0–32, downsampleMultiplier to 1–32 and refreshRateTarget to 10–1000.
  double resolutionMultiplier = 2.0;
  int32_t downsampleMultiplier = 1;
  Filtering filtering = Filtering::AntiAliasedPixelScaling;
  AspectRatio aspectRatio = AspectRatio::Original;
  double aspectTarget = DefaultAspectTarget;
  AspectRatio extAspectRatio = AspectRatio::Original;
  double extAspectTarget = DefaultAspectTarget;
  Upscale2D upscale2D = Upscale2D::ScaledOnly;
  bool threePointFiltering = true;
  RefreshRate refreshRate = RefreshRate::Original;
  int32_t refreshRateTarget = 60;
  InternalColorFormat internalColorFormat = InternalColorFormat::Automatic;
  HardwareResolve hardwareResolve = HardwareResolve::Automatic;
  bool idleWorkActive = true;
  bool developerMode = false;

  void validate();
  uint32_t msaaSampleCount() const;
  void toJson(nlohmann::json& json) const;
  // Throws nlohmann::json::exception on a value of the wrong type.
  void fromJson(const nlohmann::json& json);
  // Returns false and leaves all defaults when the JSON is malformed or has a wrong value type.
  bool readFile(std::istream& stream);
  bool writeFile(std::ostream& stream) const;

  // Metal is the only value reported as unsupported; validate turns it into Automatic.
  static bool isGraphicsAPISupported(GraphicsAPI api) { return api != GraphicsAPI::Metal; }
};

uint32_t sampleCountFromAntialiasing(UserConfiguration::Antialiasing value);

// Automatic becomes Vulkan under Wine and D3D12 elsewhere; other values are returned as they are.
UserConfiguration::GraphicsAPI resolveGraphicsAPI(UserConfiguration::GraphicsAPI api);
} // namespace Kiln
