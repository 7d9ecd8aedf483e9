/*
 * Reads and writes the renderer settings as JSON under a "configuration" key, and clamps them into
 * range. putEnum and getEnum map each enumerator, by its index, to a name in a table. getValue
 * checks JSON types and clamps integers into the target type. fromJson fills a fresh default
 * object and assigns it only at the end, so a throw leaves the object unchanged. readFile catches
 * any JSON error, prints it and falls back to defaults. validate is a separate pass that clamps
 * every enum and number and replaces an unsupported API.
 */
#include "kiln/base/UserConfiguration.h"

#include <algorithm>
#include <cstdio>
#include <istream>
#include <limits>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#endif

namespace Kiln
{
namespace
{
using Config = UserConfiguration;

// names[i] is the text for Enum(i), so each table must follow its enum's declaration order.
template <typename Enum, size_t N> struct EnumNames
{
  std::string_view names[N];
};

constexpr EnumNames<Config::GraphicsAPI, 4> s_apiNames{{"D3D12", "Vulkan", "Metal", "Automatic"}};
constexpr EnumNames<Config::Resolution, 3> s_resolutionNames{{"Original", "WindowIntegerScale", "Manual"}};
constexpr EnumNames<Config::Antialiasing, 4> s_antialiasingNames{{"None", "MSAA2X", "MSAA4X", "MSAA8X"}};
constexpr EnumNames<Config::Filtering, 3> s_filteringNames{{"Nearest", "Linear", "AntiAliasedPixelScaling"}};
// aspectRatio and extAspectRatio share this table.
constexpr EnumNames<Config::AspectRatio, 3> s_aspectNames{{"Original", "Expand", "Manual"}};
constexpr EnumNames<Config::Upscale2D, 3> s_upscaleNames{{"Original", "ScaledOnly", "All"}};
constexpr EnumNames<Config::RefreshRate, 3> s_refreshNames{{"Original", "Display", "Manual"}};
constexpr EnumNames<Config::InternalColorFormat, 3> s_colorFormatNames{{"Standard", "High", "Automatic"}};
constexpr EnumNames<Config::HardwareResolve, 3> s_resolveNames{{"Disabled", "Enabled", "Automatic"}};
static_assert(size_t(Config::GraphicsAPI::OptionCount) == 4);
static_assert(size_t(Config::Resolution::OptionCount) == 3);
static_assert(size_t(Config::Antialiasing::OptionCount) == 4);
static_assert(size_t(Config::HardwareResolve::OptionCount) == 3);

template <typename Enum, size_t N>
void putEnum(nlohmann::json& json, const char* key, Enum value, const EnumNames<Enum, N>& names)
{
  const size_t index = size_t(value);
  // An out-of-range value is written as the first name; for example, Antialiasing 7 is written as
  // "None".
  json[key] = index < N ? std::string(names.names[index]) : std::string(names.names[0]);
}

// A string that names no value, or a value of another type, reads as the first value.
template <typename Enum, size_t N>
void getEnum(const nlohmann::json& json, const char* key, Enum& value, const EnumNames<Enum, N>& names)
{
  auto it = json.find(key);
  if (it == json.end())
  {
    return;
  }
  // A present key resets the value before the search, so "graphicsAPI": "Metal2" reads as D3D12
  // rather than the default Automatic. Only a missing key keeps the default.
  value = Enum(0);
  if (it->is_string())
  {
    const std::string& text = it->get_ref<const std::string&>();
    for (size_t i = 0; i < N; i++)
    {
      if (names.names[i] == text)
      {
        value = Enum(i);
      }
    }
  }
}

template <typename T> void getValue(const nlohmann::json& json, const char* key, T& value)
{
  auto it = json.find(key);
  if (it == json.end())
  {
    return;
  }
  // A bool field accepts only a JSON boolean, so 1 throws. Every other field accepts any JSON
  // number, integer or floating.
  if constexpr (std::is_same_v<T, bool>)
  {
    if (!it->is_boolean())
    {
      throw nlohmann::json::type_error::create(302, std::string("type must be boolean for ") + key, &*it);
    }
  }
  else if (!it->is_number())
  {
    throw nlohmann::json::type_error::create(302, std::string("type must be number for ") + key, &*it);
  }
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>)
  {
    // Integers are read as double and clamped to T's range before conversion, which truncates. For
    // int32_t, 1e12 gives 2147483647 and 2.9 gives 2.
    const double number = it->get<double>();
    value = T(std::clamp(number, double(std::numeric_limits<T>::min()), double(std::numeric_limits<T>::max())));
  }
  else
  {
    value = it->get<T>();
  }
}

template <typename Enum> void clampEnum(Enum& value, uint32_t top)
{
  // Compared as signed so that a negative value becomes 0.
  const int32_t signedValue = int32_t(value);
  // Example: a stored 0xFFFFFFFF becomes -1 and then 0, and 7 with top 2 becomes 2.
  value = Enum(std::clamp<int32_t>(signedValue, 0, int32_t(top)));
}
} // namespace

void UserConfiguration::validate()
{
  // Each top is OptionCount - 1 of its enum; graphicsAPI tops out at Automatic.
  clampEnum(graphicsAPI, 3);
  clampEnum(resolution, 2);
  // Any positive value becomes Triple. Zero, and values that are negative once read as int32_t,
  // become Double.
  displayBuffering = int32_t(displayBuffering) > 0 ? DisplayBuffering::Triple : DisplayBuffering::Double;
  clampEnum(antialiasing, 3);
  clampEnum(filtering, 2);
  clampEnum(aspectRatio, 2);
  clampEnum(extAspectRatio, 2);
  clampEnum(upscale2D, 2);
  clampEnum(refreshRate, 2);
  clampEnum(internalColorFormat, 2);
  clampEnum(hardwareResolve, 2);
  // A resolution multiplier of 0 is allowed, while the downsample multiplier starts at 1.
  resolutionMultiplier = std::clamp(resolutionMultiplier, 0.0, 32.0);
  downsampleMultiplier = std::clamp(downsampleMultiplier, 1, 32);
  aspectTarget = std::clamp(aspectTarget, MinAspectTarget, 100.0);
  extAspectTarget = std::clamp(extAspectTarget, MinAspectTarget, 100.0);
  refreshRateTarget = std::clamp(refreshRateTarget, 10, 1000);
  // This runs after clamping, so Metal, the one unsupported value, becomes Automatic.
  if (!isGraphicsAPISupported(graphicsAPI))
  {
    graphicsAPI = GraphicsAPI::Automatic;
  }
}

uint32_t UserConfiguration::msaaSampleCount() const
{
  return sampleCountFromAntialiasing(antialiasing);
}

uint32_t sampleCountFromAntialiasing(UserConfiguration::Antialiasing value)
{
  // None and any value outside the table give a single sample.
  switch (value)
  {
  case UserConfiguration::Antialiasing::MSAA2X:
    return 2;
  case UserConfiguration::Antialiasing::MSAA4X:
    return 4;
  case UserConfiguration::Antialiasing::MSAA8X:
    return 8;
  default:
    return 1;
  }
}

UserConfiguration::GraphicsAPI resolveGraphicsAPI(UserConfiguration::GraphicsAPI api)
{
  if (api != UserConfiguration::GraphicsAPI::Automatic)
  {
    return api;
  }
#ifdef _WIN32
  // The Wine check runs once per process. It looks for the wine_get_version export in ntdll.
  static bool s_checked = false;
  static bool s_wine = false;
  if (!s_checked)
  {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    s_wine = ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    s_checked = true;
  }
  return s_wine ? UserConfiguration::GraphicsAPI::Vulkan : UserConfiguration::GraphicsAPI::D3D12;
#else
  // Direct3D 12 does not run here.
  return UserConfiguration::GraphicsAPI::Vulkan;
#endif
}

void UserConfiguration::toJson(nlohmann::json& json) const
{
  putEnum(json, "graphicsAPI", graphicsAPI, s_apiNames);
  putEnum(json, "resolution", resolution, s_resolutionNames);
  // displayBuffering is stored as its number, not as a name.
  json["displayBuffering"] = uint32_t(displayBuffering);
  putEnum(json, "antialiasing", antialiasing, s_antialiasingNames);
  json["resolutionMultiplier"] = resolutionMultiplier;
  json["downsampleMultiplier"] = downsampleMultiplier;
  putEnum(json, "filtering", filtering, s_filteringNames);
  putEnum(json, "aspectRatio", aspectRatio, s_aspectNames);
  json["aspectTarget"] = aspectTarget;
  putEnum(json, "extAspectRatio", extAspectRatio, s_aspectNames);
  json["extAspectTarget"] = extAspectTarget;
  putEnum(json, "upscale2D", upscale2D, s_upscaleNames);
  json["threePointFiltering"] = threePointFiltering;
  putEnum(json, "refreshRate", refreshRate, s_refreshNames);
  json["refreshRateTarget"] = refreshRateTarget;
  putEnum(json, "internalColorFormat", internalColorFormat, s_colorFormatNames);
  putEnum(json, "hardwareResolve", hardwareResolve, s_resolveNames);
  json["idleWorkActive"] = idleWorkActive;
  json["developerMode"] = developerMode;
}

void UserConfiguration::fromJson(const nlohmann::json& json)
{
  if (!json.is_object())
  {
    throw nlohmann::json::type_error::create(302, "configuration must be an object", &json);
  }
  // Keys missing from the JSON take defaults, not this object's current values.
  UserConfiguration result;
  getEnum(json, "graphicsAPI", result.graphicsAPI, s_apiNames);
  getEnum(json, "resolution", result.resolution, s_resolutionNames);
  uint32_t buffering = uint32_t(result.displayBuffering);
  // Reading into a signed 64-bit value lets a negative number through instead of clamping it to 0
  // first. 2 gives Triple; 0 and -1 give Double.
  int64_t signedBuffering = buffering;
  getValue(json, "displayBuffering", signedBuffering);
  result.displayBuffering = signedBuffering > 0 ? DisplayBuffering::Triple : DisplayBuffering::Double;
  getEnum(json, "antialiasing", result.antialiasing, s_antialiasingNames);
  getValue(json, "resolutionMultiplier", result.resolutionMultiplier);
  getValue(json, "downsampleMultiplier", result.downsampleMultiplier);
  getEnum(json, "filtering", result.filtering, s_filteringNames);
  getEnum(json, "aspectRatio", result.aspectRatio, s_aspectNames);
  getValue(json, "aspectTarget", result.aspectTarget);
  getEnum(json, "extAspectRatio", result.extAspectRatio, s_aspectNames);
  getValue(json, "extAspectTarget", result.extAspectTarget);
  getEnum(json, "upscale2D", result.upscale2D, s_upscaleNames);
  getValue(json, "threePointFiltering", result.threePointFiltering);
  getEnum(json, "refreshRate", result.refreshRate, s_refreshNames);
  getValue(json, "refreshRateTarget", result.refreshRateTarget);
  getEnum(json, "internalColorFormat", result.internalColorFormat, s_colorFormatNames);
  getEnum(json, "hardwareResolve", result.hardwareResolve, s_resolveNames);
  getValue(json, "idleWorkActive", result.idleWorkActive);
  getValue(json, "developerMode", result.developerMode);
  *this = result;
}

bool UserConfiguration::readFile(std::istream& stream)
{
  try
  {
    // Reading stops after the first complete value; text after it is ignored.
    nlohmann::json json;
    // Bad syntax throws a parse error here, which the handler below catches.
    stream >> json;
    UserConfiguration result;
    // With no "configuration" key, the result stays all defaults.
    auto it = json.find("configuration");
    if (it != json.end())
    {
      result.fromJson(*it);
    }
    *this = result;
    // Parsing has succeeded by this point, so only a failed stream reports false.
    return !stream.bad();
  }
  catch (const nlohmann::json::exception& error)
  {
    std::fprintf(stderr, "JSON parsing error: %s\n", error.what());
    *this = UserConfiguration();
    return false;
  }
}

bool UserConfiguration::writeFile(std::ostream& stream) const
{
  nlohmann::json configuration;
  toJson(configuration);
  nlohmann::json root;
  root["configuration"] = configuration;
  // The root holds only the "configuration" object, indented by four spaces, which is the shape
  // readFile looks for.
  stream << root.dump(4) << std::endl;
  return !stream.bad();
}
} // namespace Kiln
