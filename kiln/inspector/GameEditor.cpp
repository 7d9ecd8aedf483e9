// The "Game editor" window of the inspector: one ImGui frame per call, then the configuration changes pushed to the
// render queues.
#include "kiln/inspector/GameEditor.h"

#include "easel/RenderDevice.h"
#include "kiln/frame/FramebufferManager.h"
#include "kiln/frame/PresentQueue.h"
#include "kiln/frame/SharedQueueResources.h"
#include "kiln/frame/VIRenderer.h"
#include "kiln/hle/State.h"
#include "kiln/inspector/Configurations.h"
#include "kiln/inspector/DebuggerInspector.h"
#include "kiln/inspector/Inspector.h"
#include "kiln/inspector/InspectorMath.h"
#include "kiln/inspector/PresetEditors.h"
#include "kiln/inspector/RenderTab.h"
#include "kiln/inspector/TexturesTab.h"
#include "kiln/inspector/WindowLayout.h"
#include "kiln/public/SettingsStore.h"
#include "kiln/shaders/ShaderLibrary.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <imgui.h>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Kiln
{
namespace
{
// Captured on the first editor frame; 3 means not yet seen.
int s_colorFormatAtStart = 3;

constexpr const char* s_restartText = "You must restart the application for this change to be applied.";

// The enum is used as a combo index, so its values must run from 0 to count-1 in the order of
// `items`. `value` is written only when a new item is picked, and only then does the function
// return true.
template <typename Enum> bool enumCombo(const char* label, Enum& value, const char* const* items, int count)
{
  int current = int(value);
  if (!ImGui::Combo(label, &current, items, count))
  {
    return false;
  }
  value = Enum(current);
  return true;
}

void heading(const char* text)
{
  ImGui::NewLine();
  ImGui::Separator();
  ImGui::TextUnformatted(text);
  ImGui::Separator();
}

// A group: its name, then its controls indented.
template <typename Body> void group(const char* name, Body body)
{
  ImGui::TextUnformatted(name);
  ImGui::Indent();
  body();
  ImGui::Unindent();
}

// The labels of the rows whose fields the host's settings file may hold, by field name.
constexpr std::pair<const char*, const char*> s_fieldLabels[] = {
    {"resolution", "Resolution Mode"},
    {"resolutionMultiplier", "Resolution Multiplier"},
    {"antialiasing", "Antialiasing"},
    {"aspectRatio", "Aspect Ratio Mode"},
    {"aspectTarget", "Aspect Ratio"},
    {"extAspectRatio", "Extended GBI Aspect Ratio Mode"},
    {"extAspectTarget", "Extended GBI Aspect Ratio"},
    {"refreshRate", "Refresh Rate Mode"},
    {"refreshRateTarget", "Refresh Rate Target"},
};

// What the host's settings file could not keep at the last save.
std::vector<std::string> s_unsavedValues;

// The user configuration's heading: kept in kiln.json, saved to the host's settings file (which rows, and that the
// rest lasts only for the run), or kept nowhere.
void userConfigurationHeading(const EditorServices& services)
{
  const SettingsStore& store = services.settingsStore;
  // There are three cases: kiln.json keeps the configuration, no save function exists so nothing
  // is kept, or the host's file keeps the rows named by store.fields.
  if (services.persistsConfiguration)
  {
    heading("User Configuration (persistent)");
    return;
  }
  if (!store.save)
  {
    heading("User Configuration (this run only)");
    return;
  }
  heading("User Configuration");
  // Room for every label: the frame allocates nothing.
  char held[256] = "";
  size_t length = 0;
  for (const auto& [field, label] : s_fieldLabels)
  {
    // Only rows whose field names appear in store.fields are listed, in the order of
    // s_fieldLabels.
    if (std::find(store.fields.begin(), store.fields.end(), field) != store.fields.end())
    {
      // snprintf returns the length it would have written. On truncation that is more than the
      // room left, so the next line clamps length to leave the terminator in place. A negative
      // result adds nothing. For example, length 250 plus ", " and a 20-character label gives 22,
      // which is clamped to 255.
      const int written = std::snprintf(held + length, sizeof(held) - length, "%s%s", length == 0 ? "" : ", ", label);
      length = std::min(length + size_t(std::max(written, 0)), sizeof(held) - 1);
    }
  }
  ImGui::TextWrapped("Saved to %s: %s. Every other setting of this tab lasts only for this run.",
                     store.fileName.c_str(), length == 0 ? "nothing" : held);
  // Shows the lines the last save returned, in orange.
  for (const std::string& line : s_unsavedValues)
  {
    ImGui::TextColored(ImVec4(1.0f, 0.75f, 0.3f, 1.0f), "%s", line.c_str());
  }
}

void configurationTab(const EditorServices& services, int inspectorAPI, EditorChanges& changes)
{
  UserConfiguration& user = services.configuration.user;
  static const char* const s_apis[] = {"D3D12", "Vulkan", "Metal", "Automatic"};
  static const char* const s_resolutions[] = {"Original", "Window Integer Scale", "Manual"};
  static const char* const s_antialiasing[] = {"None", "MSAA 2X", "MSAA 4X", "MSAA 8X"};
  static const char* const s_filtering[] = {"Nearest", "Linear", "Pixel Scaling"};
  static const char* const s_aspects[] = {"Original", "Expand", "Manual"};
  static const char* const s_upscale[] = {"Original", "Scaled Only", "All"};
  static const char* const s_refresh[] = {"Original", "Display", "Manual"};
  static const char* const s_colorFormats[] = {"Standard", "High", "Automatic"};
  static const char* const s_resolve[] = {"Disabled", "Enabled", "Automatic"};
  static const char* const s_presentation[] = {"Console", "Skip Buffering", "Present Early"};

  userConfigurationHeading(services);
  // Fields leave room on their right for the tab's longest label.
  ImGui::PushItemWidth(
      -(ImGui::CalcTextSize("Extended GBI Aspect Ratio Mode").x + ImGui::GetStyle().ItemInnerSpacing.x));
  // Results are OR-ed, so any widget that changes sets the flag and a later unchanged widget
  // cannot clear it.
  changes.user |= enumCombo("Graphics API", user.graphicsAPI, s_apis, 4);
  if (!UserConfiguration::isGraphicsAPISupported(user.graphicsAPI))
  {
    ImGui::TextUnformatted("This API is not available on this platform!");
  }
  else if (int(resolveGraphicsAPI(user.graphicsAPI)) != inspectorAPI)
  {
    ImGui::TextUnformatted(s_restartText);
  }
  // Rows that set `framebuffers` make applyEditorChanges pass true to commitUser as its second
  // argument.
  changes.framebuffers |= enumCombo("Resolution Mode", user.resolution, s_resolutions, 3);
  if (user.resolution == UserConfiguration::Resolution::Manual)
  {
    changes.framebuffers |= ImGui::InputDouble("Resolution Multiplier", &user.resolutionMultiplier, 0.0, 0.0, "%.6f");
  }
  changes.user |= ImGui::InputInt("Downsample Multiplier", &user.downsampleMultiplier, 1, 100);

  const bool sampleLocations = services.device.getCapabilities().sampleLocations;
  // Antialiasing is disabled when the device lacks sample locations, but the combo still shows the
  // current value.
  ImGui::BeginDisabled(!sampleLocations);
  // Masking with 3 keeps the preview index inside the four labels for any stored value.
  if (ImGui::BeginCombo("Antialiasing", s_antialiasing[uint32_t(user.antialiasing) & 3]))
  {
    for (int i = 0; i < 4; i++)
    {
      const bool selected = int(user.antialiasing) == i;
      if (ImGui::Selectable(s_antialiasing[i], selected))
      {
        user.antialiasing = UserConfiguration::Antialiasing(i);
        changes.user = true;
      }
      if (selected)
      {
        ImGui::SetItemDefaultFocus();
      }
    }
    ImGui::EndCombo();
  }
  ImGui::EndDisabled();

  changes.user |= enumCombo("Filtering", user.filtering, s_filtering, 3);
  changes.framebuffers |= enumCombo("Aspect Ratio Mode", user.aspectRatio, s_aspects, 3);
  if (user.aspectRatio == UserConfiguration::AspectRatio::Manual)
  {
    changes.framebuffers |= ImGui::InputDouble("Aspect Ratio", &user.aspectTarget, 0.0, 0.0, "%.6f");
  }
  changes.user |= enumCombo("Extended GBI Aspect Ratio Mode", user.extAspectRatio, s_aspects, 3);
  if (user.extAspectRatio == UserConfiguration::AspectRatio::Manual)
  {
    changes.user |= ImGui::InputDouble("Extended GBI Aspect Ratio", &user.extAspectTarget, 0.0, 0.0, "%.6f");
  }
  changes.user |= enumCombo("Upscale 2D Mode", user.upscale2D, s_upscale, 3);
  changes.user |= enumCombo("Refresh Rate Mode", user.refreshRate, s_refresh, 3);
  if (user.refreshRate == UserConfiguration::RefreshRate::Manual)
  {
    changes.user |= ImGui::InputInt("Refresh Rate Target", &user.refreshRateTarget, 1, 100);
  }
  // Captured on the first call, before the combo below can change it. For example, starting at
  // Standard (0) and picking High shows the restart note, and returning to Standard hides it.
  if (s_colorFormatAtStart == 3)
  {
    s_colorFormatAtStart = int(user.internalColorFormat);
  }
  changes.user |= enumCombo("Color Format", user.internalColorFormat, s_colorFormats, 3);
  if (int(user.internalColorFormat) != s_colorFormatAtStart)
  {
    ImGui::TextUnformatted(s_restartText);
  }
  if (enumCombo("Hardware Resolve", user.hardwareResolve, s_resolve, 3))
  {
    // The shader library's flag is set at once on this thread, in addition to the user change
    // being pushed.
    services.shaderLibrary.usesHardwareResolve = user.hardwareResolve != UserConfiguration::HardwareResolve::Disabled;
    changes.user = true;
  }
  changes.user |= ImGui::Checkbox("Three-Point Filtering", &user.threePointFiltering);
  changes.user |= ImGui::Checkbox("High Performance State", &user.idleWorkActive);

  EmulatorConfiguration& emulator = services.configuration.emulator;
  heading("Emulator Configuration (not persistent)");
  group("Dither",
        [&]
        {
          changes.emulator |= ImGui::Checkbox("Post Blend Noise", &emulator.dither.postBlendNoise);
          changes.emulator |= ImGui::Checkbox("Post Blend Noise Negative", &emulator.dither.postBlendNoiseNegative);
        });
  group("Framebuffer",
        [&]
        {
          changes.emulator |= ImGui::Checkbox("Render to RAM", &emulator.framebuffer.renderToRAM);
          changes.emulator |= ImGui::Checkbox("Copy with GPU", &emulator.framebuffer.copyWithGPU);
        });

  EnhancementConfiguration& enhancement = services.configuration.enhancement;
  heading("Enhancement Configuration (not persistent)");
  // Rows without a flag are read by the display-list side on this thread and travel with the next push.
  group("Framebuffer",
        [&] { ImGui::Checkbox("Reinterpretation Fix ULS", &enhancement.framebuffer.reinterpretFixULS); });
  group("Presentation",
        [&]
        {
          changes.enhancement |= enumCombo("Mode##Presentation", enhancement.presentation.mode, s_presentation, 3);
          changes.enhancement |= ImGui::Checkbox("Remove Black Borders", &enhancement.presentation.removeBlackBorders);
        });
  group("Rect", [&] { changes.enhancement |= ImGui::Checkbox("Fix LR with Scissor", &enhancement.rect.fixRectLR); });
  group("F3DEX", [&] { ImGui::Checkbox("Force Branch", &enhancement.f3dex.forceBranch); });
  group("S2DEX",
        [&]
        {
          ImGui::Checkbox("Fix Bilerp Mismatch", &enhancement.s2dex.fixBilerpMismatch);
          ImGui::Checkbox("Framebuffer Fast Path", &enhancement.s2dex.framebufferFastPath);
        });
  group("Textures", [&] { changes.enhancement |= ImGui::Checkbox("Scale LOD", &enhancement.textures.scaleLOD); });
  ImGui::PopItemWidth();
}

// What the Debugger tab reads of the state besides the workload.
DebuggerSources debuggerSources(State& state)
{
  DebuggerSources sources;
  // The memcpy below fills vi only when its byte size equals VI's.
  static_assert(sizeof(sources.vi) == sizeof(VI));
  std::memcpy(sources.vi.data(), &state.screen.lastVI(), sizeof(VI));
  sources.textureCache = state.services.textureCache;
  const FramebufferManager* manager = state.framebufferManager.get();
  // The manager pointer is read once here. A null manager or an unknown id yields false, and
  // otherwise six fields of the tile copy are written to `copy`.
  sources.findTileCopy = [manager](uint64_t id, DebuggerTileCopy& copy)
  {
    if (manager == nullptr)
    {
      return false;
    }
    const auto found = manager->tileCopies.find(id);
    if (found == manager->tileCopies.end())
    {
      return false;
    }
    const TileCopy& tileCopy = found->second;
    copy = {tileCopy.id, tileCopy.address, tileCopy.left, tileCopy.top, tileCopy.width, tileCopy.height};
    return true;
  };
  return sources;
}

// A right click on the game image asks which draw calls cover that pixel.
// Where the game's image is on the display: its viewport, the frame's scale and the framebuffer's size.
struct GameImage
{
  glm::vec4 viewport{0.0f};
  glm::vec2 scale{1.0f};
  glm::vec2 fbSize{0.0f};
};

GameImage gameImage(const EditorServices& services, State& state)
{
  GameImage image;
  bool removeBlackBorders = false;
  float swapChainSize[2] = {};
  {
    SharedQueueResources& shared = services.sharedResources;
    // Scale, the black-border flag and the swap-chain size are read under one lock, so they come
    // from the same moment. The rects are computed after the lock is released.
    std::lock_guard lock(shared.mutex);
    image.scale = {shared.frameScale[0], shared.frameScale[1]};
    removeBlackBorders = shared.enhancementConfig.presentation.removeBlackBorders;
    swapChainSize[0] = float(shared.swapChainWidth);
    swapChainSize[1] = float(shared.swapChainHeight);
  }
  const float scale[2] = {image.scale.x, image.scale.y};
  // A downsample multiplier below 1 (for example 0 or -2) is treated as 1.
  const uint32_t downsample = uint32_t(std::max(services.configuration.user.downsampleMultiplier, 1));
  const VIRenderer::Rects rects =
      VIRenderer::computeRects(swapChainSize, state.screen.lastVI(), scale, downsample, removeBlackBorders);
  const VI::Resolution fb = state.screen.lastVI().fbResolution();
  const easel::RenderViewport& v = rects.viewport;
  image.viewport = {v.x, v.y, v.width, v.height};
  image.fbSize = {float(fb.width), float(fb.height)};
  return image;
}

void pickUnderRightClick(const GameImage& image, DebuggerInspector& debugger, const Workload& workload)
{
  // Ignores held or repeated presses and any click that ImGui's windows take.
  if (!ImGui::IsMouseClicked(ImGuiMouseButton_Right, false) || ImGui::GetIO().WantCaptureMouse)
  {
    return;
  }
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  // Maps the cursor from display pixels into the framebuffer's space before picking.
  const glm::vec2 point = gameImagePoint({mouse.x, mouse.y}, image.viewport, image.scale, image.fbSize);
  debugger.pickDrawCalls(workload, point);
}
} // namespace

void drawGameEditor(const EditorServices& services, State& state, Inspector& inspector, Workload& workload, bool opened)
{
  // Without a present queue nothing is drawn and no changes are applied.
  if (state.services.presentQueue == nullptr)
  {
    return;
  }
  DebuggerInspector& debugger = services.debugger;
  EditorChanges changes;
  uint32_t sampleCount = 0;
  {
    // The frame edits a copy of the state's settings and hands it back.
    static_cast<DebuggerSettings&>(debugger) = state.debugger;
    // Read before the Configuration tab can change antialiasing.
    sampleCount = services.configuration.user.msaaSampleCount();
    inspector.newFrame();
    if (opened)
    {
      // Each time the inspector opens, the free camera starts turned off.
      debugger.camera.enabled = false;
    }
    const ImGuiIO& io = ImGui::GetIO();
    if (debugger.camera.enabled)
    {
      // Cursor and display size are passed as four-int arrays whose last two entries are zero.
      const int32_t cursor[4] = {int32_t(io.MousePos.x), int32_t(io.MousePos.y), 0, 0};
      const int32_t display[4] = {int32_t(io.DisplaySize.x), int32_t(io.DisplaySize.y), 0, 0};
      updateFreeCamera(debugger.lastCursorPosition, debugger.camera, cursor, display);
    }
    const GameImage image = gameImage(services, state);
    pickUnderRightClick(image, debugger, workload);
    // When the popup reveals a call, the Debugger tab is forced to be selected below.
    const bool revealCall = debugger.callIndicesPopup(workload);
    const ImVec2 display = io.DisplaySize;
    // The window is placed 8 px from the top-left corner, with an 8 px margin kept at the bottom.
    fitNextWindow(GameEditorTitle, ImVec2(8.0f, 8.0f), ImVec2(gameEditorWidth(display), display.y - 16.0f));
    const bool editorOpen = ImGui::Begin(GameEditorTitle);
    // Texts wrap at the window's edge rather than run past it.
    ImGui::PushTextWrapPos(0.0f);
    // The tabs are built only when the window is not collapsed. End is still called below, because
    // every Begin needs its End.
    if (editorOpen && ImGui::BeginTabBar("##tabs"))
    {
      if (ImGui::BeginTabItem("Configuration"))
      {
        scrollingTabBody("##configuration", [&] { configurationTab(services, inspector.graphicsAPI(), changes); });
        ImGui::EndTabItem();
      }
      if (ImGui::BeginTabItem("Textures"))
      {
        drawTexturesTab(state, services.textureCache);
        ImGui::EndTabItem();
      }
      if (ImGui::BeginTabItem("Debugger", nullptr, revealCall ? ImGuiTabItemFlags_SetSelected : 0))
      {
        CallIndices presetCall;
        // A true result means a preset was asked for. presetCall's three indices go through
        // fbPairs, then projections, then gameCalls, with no range check here.
        if (debugger.inspect(debuggerSources(state), workload, presetCall))
        {
          const FramebufferPair& pair = workload.fbPairs[presetCall.fbPairIndex];
          const DrawCall& call = pair.projections[presetCall.projectionIndex].gameCalls[presetCall.callIndex].callDesc;
          createDrawCallPreset(services.presetEditors, call, workload);
        }
        ImGui::EndTabItem();
      }
      if (ImGui::BeginTabItem("Render"))
      {
        scrollingTabBody("##render", [&] { drawRenderTab(services, state, inspector.graphicsAPI()); });
        ImGui::EndTabItem();
      }
      // Built after the tabs on every frame the tab bar is shown. The aspect passed in is scale.x
      // divided by scale.y.
      LightView view =
          LightView::fromGame(workload, debugger.camera, image.viewport, image.scale.x / image.scale.y, image.fbSize);
      view.cursor = {io.MousePos.x, io.MousePos.y};
      // A left click counts only when ImGui does not want the mouse.
      view.clicked = ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !io.WantCaptureMouse;
      view.mouseDown = ImGui::IsMouseDown(ImGuiMouseButton_Left);
      inspectPresets(services.presetEditors, state, view);
      ImGui::EndTabBar();
    }
    ImGui::PopTextWrapPos();
    ImGui::End();
    // The library window is drawn after End, so it is independent of the Game editor window and
    // its tabs.
    inspectDrawCallLibrary(services.presetEditors, state);
    inspector.endFrame();
    // F4 pauses only while the Debugger tab shows.
    debugger.pausePresses = 0;
    // Writes the edited settings back into the state, including the reset pause count.
    state.debugger = debugger;
  }
  // Runs after endFrame has released the frame and UI locks.
  applyEditorChanges(services, state, changes, sampleCount);
}

void applyEditorChanges(const EditorServices& services, State& state, const EditorChanges& changes,
                        uint32_t sampleCount)
{
  Configurations& configuration = services.configuration;
  if (changes.user || changes.framebuffers)
  {
    // The user configuration is committed whether the change came from a user row or a framebuffer
    // row.
    state.userConfigSavePending = true;
    configuration.commitUser(sampleCount, changes.framebuffers);
    // The host's file is written only when kiln.json is not kept and a save function exists. The
    // returned lines replace those shown under the heading.
    if (!services.persistsConfiguration && services.settingsStore.save)
    {
      s_unsavedValues = services.settingsStore.save(configuration.user);
    }
  }
  // Enhancement and emulator pushes are independent and happen only when their own rows changed.
  if (changes.enhancement)
  {
    configuration.pushEnhancement();
  }
  if (changes.emulator)
  {
    configuration.pushEmulator();
  }
}
} // namespace Kiln
