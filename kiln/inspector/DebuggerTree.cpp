// The Debugger tab's tree of the paused frame: framebuffer pairs with their facts and framebuffer operations,
// projections with their viewport and matrices, and one header per draw call. Hovering a header highlights the
// calls beneath it.
#include "kiln/base/records/Workload.h"
#include "kiln/inspector/DebuggerPanels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <imgui.h>

namespace Kiln
{
namespace
{
// Prints the value as signed, so 0xFFFFFFFF shows as -1.
std::string unknownName(uint32_t value)
{
  return "Unknown (" + std::to_string(int32_t(value)) + ")";
}

// A label, and on the same line its name.
void labelled(const char* label, const std::string& name)
{
  ImGui::TextUnformatted(label);
  ImGui::SameLine();
  ImGui::TextUnformatted(name.c_str());
}

// glm indexes columns with m[r], so each printed line is one column of the matrix.
void matrixLines(const glm::mat4& m)
{
  ImGui::Indent();
  for (int r = 0; r < 4; r++)
  {
    ImGui::Text("%f %f %f %f", double(m[r][0]), double(m[r][1]), double(m[r][2]), double(m[r][3]));
  }
  ImGui::Unindent();
}

// Prints the fields of each known operation type; any other type prints only "Unknown".
void operationLines(const FramebufferOperation& op)
{
  switch (op.type)
  {
  case FramebufferOperationType::CopyFromRAM:
    ImGui::TextUnformatted("WriteChanges");
    ImGui::Text("Address: 0x%08X", op.address);
    ImGui::Text("Tile ID: %llu", static_cast<unsigned long long>(op.scratchTextureId));
    break;
  case FramebufferOperationType::TileCopy:
  {
    const TileCopyDescription& d = op.description;
    ImGui::TextUnformatted("CreateTileCopy");
    ImGui::Text("Address (Operation): 0x%08X", op.address);
    ImGui::Text("Tile ID: %llu", static_cast<unsigned long long>(op.tileCopyId));
    ImGui::Text("Address (Tile): 0x%08X", d.address);
    ImGui::Text("Left: %u", d.left);
    ImGui::Text("Top: %u", d.top);
    ImGui::Text("Right: %u", d.right);
    ImGui::Text("Bottom: %u", d.bottom);
    labelled("Pixel Size:", pixelSizeName(d.siz));
    labelled("Pixel Format:", imageFormatName(d.fmt));
    break;
  }
  case FramebufferOperationType::Reinterpret:
    ImGui::TextUnformatted("ReinterpretTile");
    ImGui::Text("Source Tile ID: %llu", static_cast<unsigned long long>(op.srcTileCopyId));
    labelled("Source Pixel Size:", pixelSizeName(op.srcSiz));
    labelled("Source Pixel Format:", imageFormatName(op.srcFmt));
    ImGui::Text("Destination Tile ID: %llu", static_cast<unsigned long long>(op.dstTileCopyId));
    labelled("Destination Pixel Size:", pixelSizeName(op.dstSiz));
    labelled("Destination Pixel Format:", imageFormatName(op.dstFmt));
    ImGui::Text("UL Scale S: %d", int(op.samplingFlag));
    ImGui::Text("UL Scale T: %d", int(op.alwaysOne));
    ImGui::Text("Texel Shift: %u %u", op.texelShift[0], op.texelShift[1]);
    ImGui::Text("Texel Mask: 0x%X 0x%X", op.texelMask[0], op.texelMask[1]);
    ImGui::Text("TLUT Hash: 0x%016llx", static_cast<unsigned long long>(op.paletteHash));
    break;
  default:
    ImGui::TextUnformatted("Unknown");
    break;
  }
}

// No node is drawn for an empty list. Each operation's tree node sits under its own pushed ID, and
// SameLine places the operation's type name beside the node label.
void operationList(const FramebufferOperations& operations, const char* label)
{
  if (operations.empty() || !ImGui::TreeNode(label))
  {
    return;
  }
  ImGui::Indent();
  for (size_t i = 0; i < operations.size(); i++)
  {
    ImGui::PushID(int(i));
    if (ImGui::TreeNode(("Operation #" + std::to_string(i)).c_str()))
    {
      ImGui::SameLine();
      ImGui::Indent();
      operationLines(operations[i]);
      ImGui::Unindent();
      ImGui::TreePop();
    }
    ImGui::PopID();
  }
  ImGui::Unindent();
  ImGui::TreePop();
}

void pairFacts(const FramebufferPair& pair)
{
  ImGui::Indent();
  ImGui::Text("Display List Address: 0x%08X", pair.displayListAddress);
  ImGui::Text("Display List Counter: %llu", static_cast<unsigned long long>(pair.displayListCounter));
  labelled("Flush Reason:", flushReasonText(pair.flushReason));
  ImGui::NewLine();
  ImGui::TextUnformatted("Color:");
  ImGui::Indent();
  ImGui::Text("Address: %u / 0x%X", pair.colorImage.address, pair.colorImage.address);
  labelled("Color format:", imageFormatName(pair.colorImage.fmt));
  labelled("Pixel size:", pixelSizeName(pair.colorImage.siz));
  ImGui::Text("Width: %u", uint32_t(pair.colorImage.width));
  ImGui::Unindent();
  ImGui::TextUnformatted("Depth:");
  ImGui::Indent();
  ImGui::Text("Address: %u / 0x%X", pair.depthAddress, pair.depthAddress);
  ImGui::Text("Read: %d", int(pair.depthRead));
  ImGui::Text("Write: %d", int(pair.depthWrite));
  ImGui::Unindent();
  const FixedRect& c = pair.drawColorRect;
  const FixedRect& d = pair.drawDepthRect;
  ImGui::Text("Draw Color Area: %d %d %d %d", c.ulx, c.uly, c.lrx, c.lry);
  ImGui::Text("Draw Depth Area: %d %d %d %d", d.ulx, d.uly, d.lrx, d.lry);
  ImGui::Unindent();
  ImGui::NewLine();
}

// Each block appears only when index `t` is in range for its arrays. The viewport lines need `t`
// in range for both rspViewports and clipRatios.
void viewportBlock(const Workload& workload, uint32_t t)
{
  const DrawData& data = workload.drawData;
  if (t < data.rspViewports.size() && t < data.clipRatios.size())
  {
    const RSPViewport& v = data.rspViewports[t];
    const std::array<int16_t, 4>& r = data.clipRatios[t];
    const FixedRect rect = viewportRect(v, r);
    ImGui::Text("Viewport Scale: %f %f %f", double(v.scale[0]), double(v.scale[1]), double(v.scale[2]));
    ImGui::Text("Viewport Translate: %f %f %f", double(v.translate[0]), double(v.translate[1]), double(v.translate[2]));
    ImGui::Text("Viewport Clip Ratios: %d %d %d %d", r[0], r[1], r[2], r[3]);
    ImGui::Text("Viewport Rect: %d %d %d %d", rect.ulx, rect.uly, rect.lrx, rect.lry);
    ImGui::NewLine();
  }
  if (t < data.viewProjGroupIndices.size() && data.viewProjGroupIndices[t] < data.matrixGroups.size())
  {
    ImGui::TextUnformatted("Matrix group:");
    ImGui::Indent();
    ImGui::TextUnformatted(matrixGroupText(data.matrixGroups[data.viewProjGroupIndices[t]]).c_str());
    ImGui::Unindent();
  }
  // The three transform lists are bounds-checked separately, so any of them can be shown without
  // the others.
  const std::pair<const char*, const std::vector<glm::mat4>*> matrices[] = {
      {"View (estimate):", &data.viewTransforms},
      {"Projection (estimate):", &data.projTransforms},
      {"Merged projection (RSP):", &data.viewProjTransforms},
  };
  for (const auto& [label, list] : matrices)
  {
    if (t < list->size())
    {
      ImGui::TextUnformatted(label);
      matrixLines((*list)[t]);
      ImGui::NewLine();
    }
  }
  ImGui::NewLine();
}

// highlightCall checks every index, so a callCount larger than the projection's call list is
// harmless.
void highlightProjection(Workload& workload, uint32_t pair, uint32_t projection, uint32_t callCount)
{
  for (uint32_t k = 0; k < callCount; k++)
  {
    highlightCall(workload, {pair, projection, k});
  }
}

void projectionLights(const LightList& lights)
{
  const std::vector<TextLine> lines = projectionLightLines(lights);
  if (!lines.empty() && ImGui::CollapsingHeader("Lights"))
  {
    ImGui::Indent();
    drawTextLines(lines);
    ImGui::Unindent();
  }
}

// While revealSelectedCall is set, ImGuiCond_Always forces every header open or closed, leaving
// only the path to the selected call open. A hovered pair header highlights all of this pair's
// calls.
void projectionTree(DebuggerFrame& frame, uint32_t p, bool pairHovered)
{
  DebuggerInspector& debugger = frame.debugger;
  Workload& workload = frame.workload;
  FramebufferPair& pair = workload.fbPairs[p];
  const CallIndices& selected = debugger.selectedCall;
  const uint32_t projectionCount = std::min<uint32_t>(pair.projectionCount, uint32_t(pair.projections.size()));
  for (uint32_t j = 0; j < projectionCount; j++)
  {
    // Pushing the IDs keeps repeated header labels such as "Call #0" distinct across projections.
    ImGui::PushID(int(j));
    const Projection& projection = pair.projections[j];
    const uint32_t callCount = std::min<uint32_t>(projection.gameCallCount, uint32_t(projection.gameCalls.size()));
    const bool selectedProjection = selected.fbPairIndex == p && selected.projectionIndex == j;
    if (debugger.revealSelectedCall)
    {
      ImGui::SetNextItemOpen(selectedProjection, ImGuiCond_Always);
    }
    const bool open = ImGui::CollapsingHeader(projectionLabel(projection.type, j).c_str());
    if (pairHovered || ImGui::IsItemHovered())
    {
      highlightProjection(workload, p, j, callCount);
    }
    if (open)
    {
      const FixedRect& s = projection.scissor;
      ImGui::Text("Scissor: %d %d %d %d", s.ulx, s.uly, s.lrx, s.lry);
      ImGui::NewLine();
      if (projection.usesTransforms())
      {
        ImGui::NewLine();
        viewportBlock(workload, projection.transformIndex);
      }
      projectionLights(projection.lights);
      for (uint32_t k = 0; k < callCount; k++)
      {
        ImGui::PushID(int(k));
        const bool selectedCall = selectedProjection && selected.callIndex == k;
        if (debugger.revealSelectedCall)
        {
          ImGui::SetNextItemOpen(selectedCall, ImGuiCond_Always);
        }
        const bool callOpen = ImGui::CollapsingHeader(("Call #" + std::to_string(k)).c_str());
        if (ImGui::IsItemHovered())
        {
          highlightCall(workload, {p, j, k});
        }
        if (callOpen)
        {
          // Scrolls the selected call's header to the top of the view on the reveal frame only.
          if (debugger.revealSelectedCall && selectedCall)
          {
            ImGui::SetScrollHereY(0.0f);
          }
          ImGui::Indent();
          drawCallDetails(frame, {p, j, k});
          drawCallRenderState(pair, projection.gameCalls[k]);
          ImGui::Unindent();
        }
        ImGui::PopID();
      }
    }
    ImGui::PopID();
  }
}
} // namespace

// Only formats 0, 2, 3 and 4 have names; any other value, including 1, shows as unknown with its
// number.
std::string imageFormatName(uint32_t fmt)
{
  switch (fmt)
  {
  case 0:
    return "G_IM_FMT_RGBA";
  case 2:
    return "G_IM_FMT_CI";
  case 3:
    return "G_IM_FMT_IA";
  case 4:
    return "G_IM_FMT_I";
  default:
    return unknownName(fmt);
  }
}

std::string pixelSizeName(uint32_t siz)
{
  static const char* const s_names[] = {"G_IM_SIZ_4b", "G_IM_SIZ_8b", "G_IM_SIZ_16b", "G_IM_SIZ_32b"};
  return siz < 4 ? s_names[siz] : unknownName(siz);
}

// The output is truncated by snprintf if it exceeds the 192-byte buffer.
std::string matrixGroupText(const MatrixGroup& g)
{
  char line[192];
  std::snprintf(line, sizeof(line),
                "0x%08X (POS %u ROT %u SCA %u SKEW %u PERSP %u VERT %u TC %u TILE %u LOOKAT %u ORDER %u ASPECT %u "
                "EDIT %u)",
                g.id, g.pos, g.rot, g.sca, g.skew, g.persp, g.vert, g.tc, g.tile, g.lookAt, g.order, g.aspect, g.edit);
  return line;
}

// Each edge is translate minus clip ratio times scale, multiplied by 4 and rounded. For example,
// translate 160 and scale 160 give 0 at ratio 1 and 1280 at ratio -1. min and max order the
// corners whatever the signs are.
FixedRect viewportRect(const RSPViewport& v, const std::array<int16_t, 4>& r)
{
  const int32_t x0 = int32_t(std::lroundf((v.translate[0] - float(r[0]) * v.scale[0]) * 4.0f));
  const int32_t y0 = int32_t(std::lroundf((v.translate[1] - float(r[1]) * v.scale[1]) * 4.0f));
  const int32_t x1 = int32_t(std::lroundf((v.translate[0] - float(r[2]) * v.scale[0]) * 4.0f));
  const int32_t y1 = int32_t(std::lroundf((v.translate[1] - float(r[3]) * v.scale[1]) * 4.0f));
  return FixedRect(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

// An open pair passes its hover state to projectionTree, which highlights projection by
// projection. A closed but hovered pair highlights its calls here directly.
void drawFramebufferTree(DebuggerFrame& frame)
{
  DebuggerInspector& debugger = frame.debugger;
  Workload& workload = frame.workload;
  const uint32_t pairCount = std::min<uint32_t>(workload.fbPairCount, uint32_t(workload.fbPairs.size()));
  for (uint32_t p = 0; p < pairCount; p++)
  {
    ImGui::PushID(int(p));
    FramebufferPair& pair = workload.fbPairs[p];
    if (debugger.revealSelectedCall)
    {
      ImGui::SetNextItemOpen(debugger.selectedCall.fbPairIndex == p, ImGuiCond_Always);
    }
    const bool open = ImGui::CollapsingHeader(framebufferPairLabel(p).c_str());
    const bool hovered = ImGui::IsItemHovered();
    if (open)
    {
      pairFacts(pair);
      // Separate IDs let both operation lists use the same internal labels without sharing open
      // state.
      ImGui::PushID(0);
      operationList(pair.operationsBefore, "Framebuffer Operations(Start)");
      ImGui::PopID();
      ImGui::PushID(1);
      operationList(pair.operationsAfter, "Framebuffer Operations(End)");
      ImGui::PopID();
      ImGui::Indent();
      projectionTree(frame, p, hovered);
      ImGui::Unindent();
    }
    else if (hovered)
    {
      const uint32_t projectionCount = std::min<uint32_t>(pair.projectionCount, uint32_t(pair.projections.size()));
      for (uint32_t j = 0; j < projectionCount; j++)
      {
        highlightProjection(workload, p, j, pair.projections[j].gameCallCount);
      }
    }
    ImGui::PopID();
  }
}
} // namespace Kiln
