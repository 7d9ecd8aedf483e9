// The renderer's debugger state: selections, view switches, the call-index popup and the free camera. Written on
// the Gfx thread; other threads see only the copies made into workloads.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <string>
#include <vector>

namespace Kiln
{
class TextureCache;
struct Workload;
enum class ProjectionType : uint32_t;

// The address of one draw call in a workload.
struct CallIndices
{
  uint32_t fbPairIndex = 0;
  uint32_t projectionIndex = 0;
  uint32_t callIndex = 0;

  bool operator==(const CallIndices& other) const = default;
  bool operator<(const CallIndices& other) const;
};

struct DebuggerCamera
{
  bool enabled = false;
  uint32_t targetIndex = 0;
  glm::mat4 viewMatrix{1.0f};
  glm::mat4 invViewMatrix{0.0f};
  glm::mat4 projMatrix{0.0f};
  float nearPlane = 1.0f;
  float farPlane = 1000.0f;
  float fieldOfView = 0.75f;

  void translate(const glm::vec3& t);
  void rotate(float yaw, float pitch);
  void lookAt(const glm::vec4& eye, const glm::vec4& target);
};

// What the free camera's mouse control reads of the UI in one frame.
struct FreeCameraInput
{
  bool middleDown = false;
  bool wantCaptureMouse = false;
  bool leftCtrl = false;
  bool leftAlt = false;
};

// Middle drag pans, Ctrl + middle drag moves along the view axis, Alt + middle drag turns; the last cursor position
// follows the cursor every call.
void updateFreeCamera(int32_t lastCursorPosition[4], DebuggerCamera& camera, const int32_t cursorPosition[4],
                      const int32_t displaySize[4], const FreeCameraInput& input);
// The same with the input read from the current ImGui context.
void updateFreeCamera(int32_t lastCursorPosition[4], DebuggerCamera& camera, const int32_t cursorPosition[4],
                      const int32_t displaySize[4]);

std::string framebufferPairLabel(uint32_t pairIndex);
std::string projectionLabel(ProjectionType type, uint32_t projectionIndex);

// The draw calls of a workload that cover a point in framebuffer pixels, front first, each once.
std::vector<CallIndices> callsAtPoint(const Workload& workload, const glm::vec2& point);

// A framebuffer tile copy as the debugger shows it.
struct DebuggerTileCopy
{
  uint64_t id = 0;
  uint32_t address = 0;
  uint32_t left = 0;
  uint32_t top = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// What the Debugger tab reads besides the workload: the VI registers in register order (status .. y_scale), the
// texture cache (may be null) and the framebuffer manager's tile copies.
struct DebuggerSources
{
  std::array<uint32_t, 14> vi = {};
  TextureCache* textureCache = nullptr;
  std::function<bool(uint64_t id, DebuggerTileCopy& copy)> findTileCopy;
};

// Stores the hover colour in one call of the workload; indices outside it do nothing.
void highlightCall(Workload& workload, const CallIndices& call);

struct DebuggerInspector
{
  static constexpr const char* PopupId = "##popupCallindices";

  int32_t selectedLoadOperationIndex = -1;
  int32_t selectedTextureTileIndex = -1;
  CallIndices selectedCall;
  CallIndices hoveredCall;
  bool revealSelectedCall = false;
  std::vector<CallIndices> popupCallIndices;
  bool paused = false;
  bool viewDepthBuffer = false;
  int32_t viewFramebufferIndex = -1;
  uint32_t viewFramebufferAddress = 0;
  int32_t viewDrawCallIndex = -1;
  float interpolationWeight = 1.0f;
  DebuggerCamera camera;
  bool viewTransformGroups = false;
  bool viewNativeSamplers = false;
  // Whether hoveredCall names a hovered popup entry this frame: (0, 0, 0) is also the first call of the frame.
  bool hoveredCallActive = false;

  // Inside an ImGui frame: fills the popup list and opens the popup when at least one call is hit.
  void pickDrawCalls(const Workload& workload, const glm::vec2& point);
  // Inside an ImGui frame: draws the popup while it is open, highlighting the hovered entry's call; returns
  // revealSelectedCall.
  bool callIndicesPopup(Workload& workload);
  // Starts the free camera from the estimated view and projection of a projection's transform.
  void setupFreeCamera(const Workload& workload, uint32_t fbPairIndex, uint32_t projectionIndex);
  // Inside an ImGui frame: the Debugger tab. Colours the workload's calls for the renderer. True when the user
  // asked for a draw-call preset of the call in presetCall.
  bool inspect(const DebuggerSources& sources, Workload& workload, CallIndices& presetCall);
  // Inside an ImGui frame: a texture's hash with the controls of its replacement in the loaded pack. newShift is
  // the shift a replacement made here gets (0 None, 2 Auto).
  void inspectTextureReplacement(TextureCache* textureCache, uint64_t hash, int newShift);
};
} // namespace Kiln
