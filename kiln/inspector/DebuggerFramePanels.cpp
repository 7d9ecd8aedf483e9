// The Debugger tab's panels about the frame as a whole: VI registers, warnings, S2D commands and the fog, light,
// look-at and vertex-modification records.
#include "kiln/base/records/Workload.h"
#include "kiln/inspector/DebuggerPanels.h"

#include <algorithm>
#include <cstdio>
#include <imgui.h>

namespace Kiln
{
namespace
{
// Indices into the 14-word VI array, in register order. vi[Status] is word 0 and vi[YScale] word
// 13, so the order must match DebuggerSources::vi.
enum ViRegister
{
  Status,
  Origin,
  Width,
  Intr,
  Current,
  Burst,
  VSync,
  HSync,
  Leap,
  HStart,
  VStart,
  VBurst,
  XScale,
  YScale,
};

// Formats into a fixed 256-byte buffer, so snprintf truncates longer text. The arguments reach
// printf-style conversion unchanged, so each must match its specifier, which is why callers cast
// floats to double for %f.
template <typename... Args> std::string format(const char* text, Args... args)
{
  char line[256];
  std::snprintf(line, sizeof(line), text, args...);
  return line;
}

// Takes `bits` bits starting at bit `shift`. For example, field(0x1234, 8, 4) shifts to 0x12 and
// masks with 0xF, giving 2. `bits` must stay below 32, because 1u << 32 is undefined.
uint32_t field(uint32_t word, uint32_t shift, uint32_t bits)
{
  return (word >> shift) & ((1u << bits) - 1);
}

// Appends the four subfields of a burst-format word at depth 1. Both the Burst and the V Burst
// registers use this layout.
void burstLines(std::vector<TextLine>& lines, uint32_t burst)
{
  lines.push_back({1, format("H Sync Width: %u", field(burst, 0, 8))});
  lines.push_back({1, format("Color Width: %u", field(burst, 8, 8))});
  lines.push_back({1, format("V Sync Width: %u", field(burst, 16, 4))});
  lines.push_back({1, format("Color Start: %u", field(burst, 20, 10))});
}

// Calls each call of the frame, pair by projection by call, with its indices.
template <typename Visit> void forEachCall(Workload& workload, Visit visit)
{
  // Clamping each recorded count to its vector's size keeps the walk inside storage when a count
  // claims more entries than exist.
  const uint32_t pairCount = std::min<uint32_t>(workload.fbPairCount, uint32_t(workload.fbPairs.size()));
  for (uint32_t i = 0; i < pairCount; i++)
  {
    FramebufferPair& pair = workload.fbPairs[i];
    const uint32_t projectionCount = std::min<uint32_t>(pair.projectionCount, uint32_t(pair.projections.size()));
    for (uint32_t j = 0; j < projectionCount; j++)
    {
      Projection& projection = pair.projections[j];
      const uint32_t callCount = std::min<uint32_t>(projection.gameCallCount, uint32_t(projection.gameCalls.size()));
      for (uint32_t k = 0; k < callCount; k++)
      {
        // The indices rebuild the same CallIndices that selection and highlighting use.
        visit(CallIndices{i, j, k}, projection.gameCalls[k].callDesc);
      }
    }
  }
}

// Highlights callCount consecutive calls of one projection, starting at gameCallIndex. Indices
// that run past the workload reach highlightCall, which ignores them.
void highlightGroup(Workload& workload, const DrawCallGroup& group)
{
  for (uint32_t k = 0; k < group.callCount; k++)
  {
    highlightCall(workload, {group.fbPairIndex, group.projectionIndex, group.gameCallIndex + k});
  }
}

// The texture hash of an S2D command: its draw-call group's key.
uint64_t groupHash(const DrawCallGroup& group)
{
  // The key's pointer value, read as an integer, is the hash handed to the replacement panel.
  return uint64_t(reinterpret_cast<uintptr_t>(group.key));
}

void s2dPanel(DebuggerFrame& frame)
{
  Workload& workload = frame.workload;
  const bool open = ImGui::CollapsingHeader("S2D Commands");
  // IsItemHovered refers to the last submitted item, so it must follow the header directly.
  // Hovering the header highlights the calls of every group, whether the header is open or closed.
  if (ImGui::IsItemHovered())
  {
    for (const DrawCallGroup& group : workload.drawCallGroups)
    {
      highlightGroup(workload, group);
    }
  }
  // Returning only after the hover check keeps highlighting working while the header is collapsed.
  if (!open)
  {
    return;
  }
  ImGui::Indent();
  for (size_t i = 0; i < workload.drawCallGroups.size(); i++)
  {
    // The ID scope of the index keeps the replacement widgets of different commands apart, because
    // each command draws the same controls.
    ImGui::PushID(int(i));
    const DrawCallGroup& group = workload.drawCallGroups[i];
    const bool commandOpen = ImGui::CollapsingHeader(("Command #" + std::to_string(i)).c_str());
    if (ImGui::IsItemHovered())
    {
      highlightGroup(workload, group);
    }
    if (commandOpen)
    {
      // Shift 2 is Auto, per the declaration of inspectTextureReplacement.
      frame.debugger.inspectTextureReplacement(frame.sources.textureCache, groupHash(group), 2);
    }
    ImGui::PopID();
  }
  ImGui::Unindent();
}

// A collapsing header over a list, shown only when the list has entries; each entry in the ID scope of its index.
template <typename List, typename Line> void listPanel(const char* name, const List& list, Line line)
{
  // The short-circuit means an empty list draws no header at all, not an empty one.
  if (list.empty() || !ImGui::CollapsingHeader(name))
  {
    return;
  }
  ImGui::Indent();
  for (size_t i = 0; i < list.size(); i++)
  {
    ImGui::PushID(int(i));
    line(i, list[i]);
    ImGui::PopID();
  }
  ImGui::Unindent();
}
} // namespace

// Emits one depth-0 line per light, up to the smaller of the recorded count and the stored
// records.
std::vector<TextLine> projectionLightLines(const LightList& lights)
{
  std::vector<TextLine> lines;
  for (uint32_t i = 0; i < std::min<uint32_t>(lights.count, uint32_t(lights.records.size())); i++)
  {
    const Light& l = lights.records[i];
    lines.push_back(
        {0, format("Light #%u: Position %.3f %.3f %.3f Diffuse %.3f %.3f %.3f Radius %.3f Groups %08X", i,
                   double(l.position[0]), double(l.position[1]), double(l.position[2]), double(l.diffuseColor[0]),
                   double(l.diffuseColor[1]), double(l.diffuseColor[2]), double(l.attenuationRadius), l.groupBits)});
  }
  return lines;
}

std::vector<TextLine> viLines(const std::array<uint32_t, 14>& vi)
{
  // Both tables have four entries and are indexed by two-bit fields, which range from 0 to 3, so
  // the lookups stay in range.
  static const char* const s_types[] = {"BLANK", "RESERVED", "16_BIT", "TYPE_32_BIT"};
  static const char* const s_antialiasing[] = {"RESAMP_ALWAYS_FETCH", "RESAMP_FETCH_IF_NEEDED", "RESAMP_ONLY",
                                               "Unknown"};
  const uint32_t status = vi[Status];
  std::vector<TextLine> lines;
  lines.push_back({0, "Status:"});
  lines.push_back({1, std::string("Type: ") + s_types[field(status, 0, 2)]});
  lines.push_back({1, format("Gamma Dither Enable: %u", field(status, 2, 1))});
  lines.push_back({1, format("Gamma Correction Enable: %u", field(status, 3, 1))});
  lines.push_back({1, format("Divot Enable: %u", field(status, 4, 1))});
  lines.push_back({1, format("V Bus Clock Enable: %u", field(status, 5, 1))});
  lines.push_back({1, format("Serrate: %u", field(status, 6, 1))});
  lines.push_back({1, format("Test Mode: %u", field(status, 7, 1))});
  lines.push_back({1, std::string("Anti-Aliasing Mode: ") + s_antialiasing[field(status, 8, 2)]});
  lines.push_back({1, format("Reserved: %u", field(status, 10, 1))});
  lines.push_back({1, format("Diagnostics: %u", field(status, 11, 1))});
  lines.push_back({1, format("Pixel Advance: %u", field(status, 12, 4))});
  lines.push_back({1, format("Dither Filter: %u", field(status, 16, 1))});
  // Origin is shown in both decimal and hexadecimal.
  lines.push_back({0, format("Origin: %u / 0x%X", vi[Origin], vi[Origin])});
  lines.push_back({0, format("Width: %u", vi[Width])});
  lines.push_back({0, format("Intr: %u", vi[Intr])});
  lines.push_back({0, format("V Current Line: %u", vi[Current])});
  lines.push_back({0, "Burst:"});
  burstLines(lines, vi[Burst]);
  lines.push_back({0, format("V Sync: %u", vi[VSync])});
  lines.push_back({0, "H Sync:"});
  // H Sync takes the low 12 bits and Leap the 5 bits from bit 16.
  lines.push_back({1, format("H Sync: %u", field(vi[HSync], 0, 12))});
  lines.push_back({1, format("Leap: %u", field(vi[HSync], 16, 5))});
  lines.push_back({0, "Leap:"});
  // Leap A comes from the upper half-word and Leap B from the lower.
  lines.push_back({1, format("Leap A: %u", field(vi[Leap], 16, 12))});
  lines.push_back({1, format("Leap B: %u", field(vi[Leap], 0, 12))});
  lines.push_back({0, "H Region:"});
  lines.push_back({1, format("H Start: %u", field(vi[HStart], 16, 10))});
  lines.push_back({1, format("H End: %u", field(vi[HStart], 0, 10))});
  lines.push_back({0, "V Region:"});
  lines.push_back({1, format("V Start: %u", field(vi[VStart], 16, 10))});
  lines.push_back({1, format("V End: %u", field(vi[VStart], 0, 10))});
  lines.push_back({0, "V Burst:"});
  burstLines(lines, vi[VBurst]);
  // The scale's low field divides: 0 gives an infinity, as the register holds it.
  const float xScale = 1024.0f / float(field(vi[XScale], 0, 12));
  const float yScale = 1024.0f / float(field(vi[YScale], 0, 12));
  lines.push_back({0, "X Transform:"});
  // For example, a low field of 512 prints X Scale 2.000000, and an offset field of 0x400 prints
  // an X Offset of 1.000000.
  lines.push_back({1, format("X Scale: %f", double(xScale))});
  lines.push_back({1, format("X Offset: %f", double(float(field(vi[XScale], 16, 12)) / 1024.0f))});
  lines.push_back({0, "Y Transform:"});
  lines.push_back({1, format("Y Scale: %f", double(yScale))});
  lines.push_back({1, format("Y Offset: %f", double(float(field(vi[YScale], 16, 12)) / 1024.0f))});
  return lines;
}

// Kinds 0 and 1 name a load operation or texture tile index and search the calls for it. Kind 2
// names a call directly. Any other kind leaves the selection unchanged.
void revealWarning(DebuggerInspector& debugger, Workload& workload, const WorkloadMessage& warning)
{
  switch (warning.kind)
  {
  case 0:
  case 1:
    // The last call whose load or tile range holds the index.
    forEachCall(workload,
                [&](const CallIndices& indices, const DrawCall& call)
                {
                  // Kind 0 matches against the call's load range and kind 1 against its tile
                  // range. Only the chosen kind's selection index is set; the other keeps its
                  // value.
                  const uint32_t first = warning.kind == 0 ? call.loadIndex : call.tileIndex;
                  const uint32_t count = warning.kind == 0 ? call.loadCount : call.tileCount;
                  // Widening to 64 bits keeps `first + count` from wrapping. For example, first
                  // 0xFFFFFFF0 with count 0x20 would give 0x10 in 32 bits and wrongly reject index
                  // 0xFFFFFFF5. Every match overwrites the selection, so traversal order decides
                  // which call wins.
                  if (warning.index >= first && uint64_t(warning.index) < uint64_t(first) + count)
                  {
                    (warning.kind == 0 ? debugger.selectedLoadOperationIndex : debugger.selectedTextureTileIndex) =
                        int32_t(warning.index);
                    debugger.selectedCall = indices;
                    debugger.revealSelectedCall = true;
                  }
                });
    break;
  case 2:
    // For this kind, warning.index is the framebuffer pair index. The load and tile selections are
    // cleared so the tree reveals the call itself.
    debugger.selectedCall = {warning.index, warning.projectionIndex, warning.callIndex};
    debugger.selectedLoadOperationIndex = -1;
    debugger.selectedTextureTileIndex = -1;
    debugger.revealSelectedCall = true;
    break;
  default:
    break;
  }
}

void drawFramePanels(DebuggerFrame& frame)
{
  Workload& workload = frame.workload;
  const DrawData& data = workload.drawData;
  if (ImGui::CollapsingHeader("VI"))
  {
    ImGui::Indent();
    // The VI lines are rebuilt on every frame in which the header is open.
    drawTextLines(viLines(frame.sources.vi));
    ImGui::Unindent();
  }
  listPanel("Warnings", workload.warnings,
            [&](size_t, const WorkloadMessage& warning)
            {
              // The entry is never drawn as selected; a click only moves the tree's selection.
              if (ImGui::Selectable(warning.text.c_str(), false))
              {
                revealWarning(frame.debugger, workload, warning);
              }
            });
  // s2dPanel does not check for an empty list itself, so this check keeps its header hidden when
  // there are no groups.
  if (!workload.drawCallGroups.empty())
  {
    s2dPanel(frame);
  }
  listPanel("Fog", data.rspFogs,
            [](size_t i, const RSPFog& fog)
            { ImGui::Text("Fog #%zu: Mul %f Offset %f", i, double(fog.mul), double(fog.offset)); });
  listPanel("Lights", data.rspLights,
            [](size_t i, const RSPLight& l)
            {
              ImGui::Text("Light #%zu: DirPos %f %f %f COL %f %f %f COLC %f %f %f KC %u KL %u KQ %u", i,
                          double(l.posDir[0]), double(l.posDir[1]), double(l.posDir[2]), double(l.col[0]),
                          double(l.col[1]), double(l.col[2]), double(l.colc[0]), double(l.colc[1]), double(l.colc[2]),
                          l.kc, l.kl, l.kq);
            });
  listPanel("LookAt", data.rspLookAts,
            [](size_t i, const RSPLookAt& l)
            {
              ImGui::Text("LookAt #%zu: X %f %f %f Y %f %f %f", i, double(l.x[0]), double(l.x[1]), double(l.x[2]),
                          double(l.y[0]), double(l.y[1]), double(l.y[2]));
            });
  // Modification records are word pairs: the kind and vertex index, then the raw value.
  std::vector<std::array<uint32_t, 2>> modifications(data.modifyPos.size() / 2);
  // The halving drops a trailing odd word, so 5 words give 2 records.
  for (size_t i = 0; i < modifications.size(); i++)
  {
    modifications[i] = {data.modifyPos[2 * i], data.modifyPos[2 * i + 1]};
  }
  listPanel("Modify", modifications,
            [](size_t, const std::array<uint32_t, 2>& m)
            {
              // Bit 0 of the first word chooses Z or XY, and the remaining bits give the vertex
              // index. For example, m[0] = 7 prints "Modify Z #3".
              ImGui::TextUnformatted((m[0] & 1) != 0 ? "Modify Z" : "Modify XY");
              ImGui::SameLine();
              ImGui::Text("#%u: %u (Raw value)", m[0] >> 1, m[1]);
            });
}
} // namespace Kiln
