// The Debugger tab: pause, view switches, the colouring of draw calls, frame statistics, the free camera, and then
// the frame-wide panels and the framebuffer tree.
#include "kiln/base/ColorPacking.h"
#include "kiln/base/records/Workload.h"
#include "kiln/inspector/DebuggerInspector.h"
#include "kiln/inspector/DebuggerPanels.h"
#include "kiln/inspector/InspectorMath.h"
#include "kiln/inspector/WindowLayout.h"
#include "kiln/textures/TextureCache.h"

#include <algorithm>
#include <glm/vec4.hpp>
#include <imgui.h>

namespace Kiln
{
namespace
{
// Every overlay colour has alpha 0.5. Each one is packed with packRGBA8 before being handed to
// setHighlight.
constexpr glm::vec4 HoverColor{1.0f, 0.0f, 1.0f, 0.5f};
constexpr glm::vec4 NeutralColor{0.25f, 0.25f, 0.25f, 0.5f};
constexpr glm::vec4 AllNativeColor{0.25f, 0.75f, 0.25f, 0.5f};
constexpr glm::vec4 SomeNativeColor{0.25f, 0.25f, 0.75f, 0.5f};
constexpr glm::vec4 NoneNativeColor{0.75f, 0.25f, 0.25f, 0.5f};
// This group ID marks calls outside any matrix group; they are coloured from their matrix index
// instead of the ID.
constexpr uint32_t UngroupedId = 0xFFFFFFFF;

struct FrameStats
{
  uint32_t drawCalls = 0;
  uint32_t triangles = 0;
  uint32_t ramSynchronizations = 0;
};

// Counts the call's tiles from tileIndex to tileIndex + tileCount - 1 that have a native sampler;
// tiles past the end of rdpTiles count as non-native. For example, 3 tiles with 2 native give
// SomeNativeColor.
uint32_t nativeSamplerColor(const Workload& workload, const GameCall& call)
{
  const DrawData& data = workload.drawData;
  const DrawCall& d = call.callDesc;
  if (d.tileCount == 0)
  {
    return packRGBA8(NeutralColor);
  }
  uint32_t native = 0;
  for (uint32_t i = 0; i < d.tileCount; i++)
  {
    // The sum is widened to 64 bits so tileIndex + i cannot wrap before the bounds check.
    const uint64_t tile = uint64_t(d.tileIndex) + i;
    if (tile < data.rdpTiles.size() && data.rdpTiles[tile].nativeSampler != 0)
    {
      native++;
    }
  }
  if (native == d.tileCount)
  {
    return packRGBA8(AllNativeColor);
  }
  return packRGBA8(native > 0 ? SomeNativeColor : NoneNativeColor);
}

// An out-of-range matrix index or group index, or group ID 0, gives neutral grey. Otherwise the
// Random generator is seeded with the group ID, or with the matrix index for ungrouped calls. Its
// two draws place grouped calls in a red range and ungrouped calls in a blue range.
uint32_t transformGroupColor(const Workload& workload, const GameCall& call)
{
  const DrawData& data = workload.drawData;
  const uint32_t m = call.callDesc.minWorldMatrix;
  if (m >= data.worldGroupIndices.size() || data.worldGroupIndices[m] >= data.matrixGroups.size())
  {
    return packRGBA8(NeutralColor);
  }
  const uint32_t id = data.matrixGroups[data.worldGroupIndices[m]].id;
  if (id == 0)
  {
    return packRGBA8(NeutralColor);
  }
  Random random{id == UngroupedId ? m : id};
  const float r1 = random.nextFloat();
  const float r2 = random.nextFloat();
  if (id == UngroupedId)
  {
    return packRGBA8({0.0f, 0.25f * r2, 0.25f + 0.75f * r1, 0.5f});
  }
  return packRGBA8({0.25f + 0.75f * r2, 0.25f * r1, 0.0f, 0.5f});
}

// Rewrites every call's highlight colour (the hovered popup entry keeps its own) and counts the frame.
FrameStats colourCalls(DebuggerInspector& debugger, Workload& workload)
{
  FrameStats stats;
  // Counts are capped by the vector sizes here and at every nested level, so a stale count cannot
  // index past the vectors.
  const uint32_t pairCount = std::min<uint32_t>(workload.fbPairCount, uint32_t(workload.fbPairs.size()));
  for (uint32_t i = 0; i < pairCount; i++)
  {
    FramebufferPair& pair = workload.fbPairs[i];
    // As a side effect, the viewed pair's depth or colour address is stored, depending on the
    // depth switch.
    if (int32_t(i) == debugger.viewFramebufferIndex)
    {
      debugger.viewFramebufferAddress = debugger.viewDepthBuffer ? pair.depthAddress : pair.colorImage.address;
    }
    // A synchronization is counted for each pair that needs sync, plus the last pair always. For
    // example, 3 pairs where only pair 0 needs sync give 2.
    if (pair.needsSync != 0 || i + 1 == pairCount)
    {
      stats.ramSynchronizations++;
    }
    const uint32_t projectionCount = std::min<uint32_t>(pair.projectionCount, uint32_t(pair.projections.size()));
    for (uint32_t j = 0; j < projectionCount; j++)
    {
      Projection& projection = pair.projections[j];
      const uint32_t callCount = std::min<uint32_t>(projection.gameCallCount, uint32_t(projection.gameCalls.size()));
      for (uint32_t k = 0; k < callCount; k++)
      {
        GameCall& call = projection.gameCalls[k];
        stats.triangles += call.callDesc.triangleCount;
        stats.drawCalls++;
        // The hovered call is skipped so its existing highlight is not overwritten.
        if (debugger.hoveredCallActive && CallIndices{i, j, k} == debugger.hoveredCall)
        {
          continue;
        }
        // The native-sampler view takes priority over transform groups. A value of 0 clears the
        // highlight when neither view applies.
        if (debugger.viewNativeSamplers)
        {
          call.setHighlight(nativeSamplerColor(workload, call));
        }
        else if (debugger.viewTransformGroups && projection.usesTransforms())
        {
          call.setHighlight(transformGroupColor(workload, call));
        }
        else
        {
          call.setHighlight(0);
        }
      }
    }
  }
  return stats;
}

// An odd count of pending pause presses flips `paused` once, and an even count cancels out. The
// counter is cleared afterwards, so presses are applied only once.
void controls(DebuggerInspector& debugger, const Workload& workload, uint32_t pairCount)
{
  if (ImGui::Button(debugger.paused ? "Resume (F4)" : "Pause (F4)"))
  {
    debugger.paused = !debugger.paused;
  }
  if (debugger.pausePresses % 2 != 0)
  {
    debugger.paused = !debugger.paused;
  }
  debugger.pausePresses = 0;
  // The sliders leave room for their labels, with or without a scrollbar.
  ImGui::PushItemWidth(-(ImGui::CalcTextSize("Interpolation Weight").x + ImGui::GetStyle().ItemInnerSpacing.x));
  // -1 selects no framebuffer, which also disables the depth checkbox.
  ImGui::SliderInt("View Framebuffer", &debugger.viewFramebufferIndex, -1, int(pairCount) - 1, "%d");
  // The slider is clamped in case the pair count dropped since the last frame; with zero pairs the
  // index becomes -1.
  debugger.viewFramebufferIndex = std::min(debugger.viewFramebufferIndex, int32_t(pairCount) - 1);
  sameLineIfFits(checkboxWidth("View Depth Buffer"));
  ImGui::BeginDisabled(debugger.viewFramebufferIndex < 0);
  ImGui::Checkbox("View Depth Buffer", &debugger.viewDepthBuffer);
  ImGui::EndDisabled();
  // The upper bound is gameCallCount itself, one more than the pair slider allows relative to its
  // count.
  ImGui::SliderInt("View Draw Call", &debugger.viewDrawCallIndex, -1, int(workload.gameCallCount), "%d");
  debugger.viewDrawCallIndex = std::min(debugger.viewDrawCallIndex, int32_t(workload.gameCallCount));
  ImGui::SliderFloat("Interpolation Weight", &debugger.interpolationWeight, 0.0f, 1.0f, "%.3f");
  ImGui::PopItemWidth();
  ImGui::Checkbox("View Transform Groups", &debugger.viewTransformGroups);
  ImGui::Checkbox("View Native Samplers", &debugger.viewNativeSamplers);
  ImGui::NewLine();
}

// Runs only on the frame the checkbox turns on. For each pair, it calls setupFreeCamera with that
// pair's first perspective projection. `break` leaves only the inner loop, so a later pair with a
// perspective projection calls it again.
void freeCameraSwitch(DebuggerInspector& debugger, const Workload& workload, uint32_t pairCount)
{
  if (!ImGui::Checkbox("Free Camera Enabled", &debugger.camera.enabled) || !debugger.camera.enabled)
  {
    return;
  }
  for (uint32_t i = 0; i < pairCount; i++)
  {
    const FramebufferPair& pair = workload.fbPairs[i];
    const uint32_t projectionCount = std::min<uint32_t>(pair.projectionCount, uint32_t(pair.projections.size()));
    for (uint32_t j = 0; j < projectionCount; j++)
    {
      if (pair.projections[j].type == ProjectionType::Perspective)
      {
        debugger.setupFreeCamera(workload, i, j);
        break;
      }
    }
  }
}
} // namespace

// Each index is checked against the smaller of its count and its vector size. Out-of-range indices
// highlight nothing.
void highlightCall(Workload& workload, const CallIndices& call)
{
  if (call.fbPairIndex >= std::min<size_t>(workload.fbPairCount, workload.fbPairs.size()))
  {
    return;
  }
  FramebufferPair& pair = workload.fbPairs[call.fbPairIndex];
  if (call.projectionIndex >= std::min<size_t>(pair.projectionCount, pair.projections.size()))
  {
    return;
  }
  Projection& projection = pair.projections[call.projectionIndex];
  if (call.callIndex >= std::min<size_t>(projection.gameCallCount, projection.gameCalls.size()))
  {
    return;
  }
  projection.gameCalls[call.callIndex].setHighlight(packRGBA8(HoverColor));
}

// Steps Indent and Unindent one level at a time toward each line's depth, then unwinds to 0, so
// the caller's indentation is balanced. For example, depths 0, 1, 1, 0 produce one Indent and one
// Unindent.
void drawTextLines(const std::vector<TextLine>& lines)
{
  int depth = 0;
  for (const TextLine& line : lines)
  {
    for (; depth < line.depth; depth++)
    {
      ImGui::Indent();
    }
    for (; depth > line.depth; depth--)
    {
      ImGui::Unindent();
    }
    ImGui::TextUnformatted(line.text.c_str());
  }
  for (; depth > 0; depth--)
  {
    ImGui::Unindent();
  }
}

// controls runs before colourCalls so new view switches affect this frame. colourCalls runs before
// the tree, so hover highlights set while drawing the tree replace the view colours. EndChild is
// called whether or not BeginChild returned true.
bool DebuggerInspector::inspect(const DebuggerSources& sources, Workload& workload, CallIndices& presetCall)
{
  DebuggerFrame frame{*this, workload, sources, presetCall};
  const uint32_t pairCount = std::min<uint32_t>(workload.fbPairCount, uint32_t(workload.fbPairs.size()));
  if (ImGui::BeginChild("##debugger"))
  {
    // Record lines wrap at the child's edge.
    ImGui::PushTextWrapPos(0.0f);
    controls(*this, workload, pairCount);
    const FrameStats stats = colourCalls(*this, workload);
    ImGui::TextUnformatted("Frame stats");
    ImGui::Text("Draw calls: %u", stats.drawCalls);
    ImGui::Text("Triangles: %u", stats.triangles);
    ImGui::Text("Framebuffer Pairs: %u", pairCount);
    ImGui::Text("RDRAM Synchronizations: %u", stats.ramSynchronizations);
    if (sources.textureCache != nullptr)
    {
      // F4 both pauses and flips this switch: say which way it stands.
      ImGui::TextUnformatted(sources.textureCache->replacementsEnabled() ? "Texture replacements: shown (F4 hides)"
                                                                         : "Texture replacements: hidden (F4 shows)");
    }
    ImGui::NewLine();
    freeCameraSwitch(*this, workload, pairCount);
    drawFramePanels(frame);
    ImGui::NewLine();
    drawFramebufferTree(frame);
    ImGui::PopTextWrapPos();
  }
  ImGui::EndChild();
  // Cleared after drawing, so the forced open and closed headers apply for one frame only.
  revealSelectedCall = false;
  return frame.createPreset;
}
} // namespace Kiln
