// The frame debugger's editor: the call-index popup, picking, the free camera's mouse control and the Debugger tab
// over the debugger's settings.
#pragma once

#include "kiln/base/records/DebuggerSettings.h"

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

// What the free camera's mouse control reads of the UI in one frame.
struct FreeCameraInput
{
  bool middleDown = false;
  bool wantCaptureMouse = false;
  bool leftCtrl = false;
  bool leftAlt = false;
};

void translateCamera(DebuggerCamera& camera, const glm::vec3& t);
void rotateCamera(DebuggerCamera& camera, float yaw, float pitch);
void cameraLookAt(DebuggerCamera& camera, const glm::vec4& eye, const glm::vec4& target);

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

// The debugger's settings with the editor's own fields: the call-index popup's list and hovered entry, and the
// reveal request. The game editor works on a copy of the state's settings and hands it back after its frame.
struct DebuggerInspector : DebuggerSettings
{
  static constexpr const char* PopupId = "##popupCallindices";

  CallIndices hoveredCall;
  bool revealSelectedCall = false;
  // The ImGui mouse position of the previous frame (x, y used), for the free camera's drags.
  int32_t lastCursorPosition[4] = {};
  std::vector<CallIndices> popupCallIndices;
  // Whether hoveredCall names a hovered popup entry this frame: (0, 0, 0) is also the first call of the frame.
  bool hoveredCallActive = false;
  // F4 presses since the last frame: each pauses or resumes once while the Debugger tab shows.
  uint32_t pausePresses = 0;
  // The ID of the "Replace error" popup a Replace answer refused a file for, 0 for none: the replacement panel of
  // that ID scope opens it on its next draw.
  uint32_t refusedReplacePopup = 0;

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
  // The panel's "Replace" button, inside an ImGui frame: asks for an image file of the pack's folder and assigns it
  // to the hash, saving the pack's database; a refusal opens its popup instead (a file outside the pack's folder on
  // the panel's next draw).
  void replaceTexture(TextureCache* cache, uint64_t hash, int newShift);
};
} // namespace Kiln
