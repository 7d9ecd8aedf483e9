// The RDP state an open draw call was drawn with: combiner, both other-mode words field by field with the blender
// analysis, geometry mode, constant colours, scissor, and the call's generated shader text written to a file.
#include "kiln/base/ColorPacking.h"
#include "kiln/base/FileDialog.h"
#include "kiln/base/records/FramebufferPair.h"
#include "kiln/inspector/CombinerText.h"
#include "kiln/inspector/DebuggerPanels.h"
#include "kiln/shaders/ShaderDescription.h"

#include <cstdio>
#include <imgui.h>

namespace Kiln
{
namespace
{
// Formats printf-style into a 256-byte stack buffer; snprintf cuts longer output to 255 characters
// plus the terminator, so a single line can never overrun.
template <typename... Args> std::string format(const char* text, Args... args)
{
  char line[256];
  std::snprintf(line, sizeof(line), text, args...);
  return line;
}

// Returns `count` bits starting at bit `shift`. For example, bits(0x00300000, 20, 2) shifts the
// word down to 3 and masks it with 0b11, giving 3. `count` must stay below 32, because the mask is
// built from 1u << count.
uint32_t bits(uint32_t word, uint32_t shift, uint32_t count)
{
  return (word >> shift) & ((1u << count) - 1);
}

// Returns the bit as an int of 0 or 1, so it can feed a %d conversion directly.
int bit(uint32_t word, uint32_t shift)
{
  return int((word >> shift) & 1);
}

// Blender inputs of a cycle from the other mode's low word: P, A, M, B.
struct BlenderInputs
{
  // Each selector is two bits wide, so its value is 0..3 and it indexes the four-entry name tables
  // in otherModeLowLines directly.
  uint32_t p = 0;
  uint32_t a = 0;
  uint32_t m = 0;
  uint32_t b = 0;
};

// The two cycles' fields interleave: cycle 0 reads the two-bit fields at 30, 26, 22 and 18, and
// any other cycle value reads those at 28, 24, 20 and 16. For example, otherModeL = 0x40000000
// gives P = 1 for cycle 0 and P = 0 for cycle 1.
BlenderInputs blenderInputs(uint32_t otherModeL, int cycle)
{
  if (cycle == 0)
  {
    return {bits(otherModeL, 30, 2), bits(otherModeL, 26, 2), bits(otherModeL, 22, 2), bits(otherModeL, 18, 2)};
  }
  return {bits(otherModeL, 28, 2), bits(otherModeL, 24, 2), bits(otherModeL, 20, 2), bits(otherModeL, 16, 2)};
}

std::string colorLine(const glm::vec4& c, const char* label)
{
  return format("%s: %f %f %f %f", label, double(c.x), double(c.y), double(c.z), double(c.w));
}

// Repacks the array into a vec4, so both overloads print through the same format.
std::string colorLine(const float (&c)[4], const char* label)
{
  return colorLine(glm::vec4(c[0], c[1], c[2], c[3]), label);
}

// Both buttons are drawn every frame. Shader text is built only after a click, and the lambda's
// init-capture copies the chosen string, so the callback does not depend on the local `text`.
void shaderDumpButtons(const GameCall& call)
{
  const bool pixel = ImGui::Button("Dump Pixel Shader");
  const bool vertex = ImGui::Button("Dump Vertex Shader");
  if (!pixel && !vertex)
  {
    return;
  }
  const DrawCall& d = call.callDesc;
  // Passes colorCombiner[1] before colorCombiner[0], which reverses the array's index order.
  const RasterShaderText text =
      RasterShaderText::build({d.colorCombiner[1], d.colorCombiner[0], d.otherModeL, d.otherModeH, call.renderFlags});
  FileDialog::getSaveFilename({{"HLSL", "hlsl"}},
                              [shader = pixel ? text.pixelText : text.vertexText](const std::filesystem::path& path)
                              { saveDump(path, shader.data(), shader.size()); });
}
} // namespace

// Bits 20-21 of the high word give the cycle type. Type 0 uses 1 cycle, type 1 uses 2, and types 2
// and 3 (copy and fill in this file's table) use 0. Bit 14 of the low word (labelled "Force
// blender") keeps every used cycle computed; without it the last cycle is dropped. So 2-cycle mode
// gives 1 computed cycle and 1-cycle mode gives 0.
DebuggerBlenderAnalysis analyseBlenderForDebugger(uint32_t otherModeL, uint32_t otherModeH)
{
  DebuggerBlenderAnalysis a;
  const uint32_t cycleType = bits(otherModeH, 20, 2);
  a.cyclesUsed = cycleType == 0 ? 1 : cycleType == 1 ? 2 : 0;
  a.cyclesComputed = bit(otherModeL, 14) != 0 ? a.cyclesUsed : std::max(a.cyclesUsed - 1, 0);
  // When nothing is blended, the analysis is returned with only the two cycle counts set.
  if (a.cyclesComputed == 0)
  {
    return a;
  }
  const BlenderInputs c0 = blenderInputs(otherModeL, 0);
  // `k` becomes false only when cycle 0 is not a passthrough and its B selector is not 0.
  bool k = true;
  bool pass0 = false;
  // A cycle is a passthrough if A is 3 (ZERO) or B is 3 (ZERO), or if B is 0 (ONE_MINUS_A) and P
  // equals M, since P*a + P*(1-a) = P. Otherwise, a nonzero B means the two weights need not sum
  // to one. For example, CC_ALPHA with ONE can exceed it.
  if (c0.a == 3 || c0.b == 3 || (c0.b == 0 && c0.p == c0.m))
  {
    a.passthrough[0] = true;
    pass0 = true;
  }
  else if (c0.b != 0)
  {
    a.numeratorOverflow[0] = true;
    k = false;
  }
  // A selector value of 1 is FRAMEBUFFER_COLOR in the P/M table, so either input reading it means
  // the cycle reads the framebuffer.
  a.usesFramebuffer[0] = c0.p == 1 || c0.m == 1;
  const bool framebuffer0 = a.usesFramebuffer[0];
  if (a.cyclesComputed == 1)
  {
    // With one computed cycle, emulation is simple when that cycle cannot overflow or does not
    // read the framebuffer.
    a.simpleEmulation = k || !framebuffer0;
    return a;
  }
  const BlenderInputs c1 = blenderInputs(otherModeL, 1);
  if (c1.a == 3 || c1.b == 3 || (c1.b == 0 && c1.p == c1.m))
  {
    a.passthrough[1] = true;
  }
  else if (c1.b != 0)
  {
    a.numeratorOverflow[1] = true;
  }
  a.usesFramebuffer[1] = c1.p == 1 || c1.m == 1;
  // With two cycles, emulation is simple only under three conditions. Cycle 0 must not both read
  // the framebuffer and overflow. A framebuffer-reading cycle 0 without overflow must be a
  // passthrough. Cycle 1 must not both overflow and read the framebuffer.
  a.simpleEmulation =
      (!framebuffer0 || k) && (pass0 || !(framebuffer0 && k)) && !(a.numeratorOverflow[1] && a.usesFramebuffer[1]);
  if (a.simpleEmulation)
  {
    return a;
  }
  // Approximation 1 needs both cycles to be P = CC_OR_BLENDER, A = CC_ALPHA, M = FRAMEBUFFER_COLOR
  // and B = ONE_MINUS_A. Approximation 2 relaxes this: both M read the framebuffer, both B are
  // ONE_MINUS_A, cycle 1's P is 0 and cycle 0's P is not the framebuffer. Any other mix leaves the
  // default value.
  if (c0.m == 1 && c1.m == 1 && c0.p == 0 && c1.p == 0 && c0.a == 0 && c1.a == 0 && c0.b == 0 && c1.b == 0)
  {
    a.approximation = 1;
  }
  else if (c0.m == 1 && c1.m == 1 && c0.b == 0 && c1.b == 0 && c1.p == 0 && c0.p != 1)
  {
    a.approximation = 2;
  }
  return a;
}

// Field lines sit at depth 0. Each cycle gets a header at depth 0 and details at depth 1, and both
// cycles are listed even when only one is used.
std::vector<TextLine> otherModeLowLines(uint32_t L, uint32_t H)
{
  static const char* const s_alphaCompare[] = {"G_AC_NONE", "G_AC_THRESHOLD", "UNKNOWN", "G_AC_DITHER"};
  static const char* const s_coverage[] = {"CVG_DST_CLAMP", "CVG_DST_WRAP", "CVG_DST_FULL", "CVG_DST_SAVE"};
  static const char* const s_zMode[] = {"ZMODE_OPA", "ZMODE_INTER", "ZMODE_XLU", "ZMODE_DEC"};
  static const char* const s_pm[] = {"CC_OR_BLENDER", "FRAMEBUFFER_COLOR", "BLEND_COLOR", "FOG_COLOR"};
  static const char* const s_a[] = {"CC_ALPHA", "FOG_ALPHA", "SHADE_ALPHA", "ZERO"};
  static const char* const s_b[] = {"ONE_MINUS_A", "FRAMEBUFFER_ALPHA", "ONE", "ZERO"};
  const DebuggerBlenderAnalysis analysis = analyseBlenderForDebugger(L, H);
  std::vector<TextLine> lines = {
      {0, std::string("Alpha compare: ") + s_alphaCompare[bits(L, 0, 2)]},
      {0, std::string("Coverage destination: ") + s_coverage[bits(L, 8, 2)]},
      {0, format("Coverage multiply alpha: %d", bit(L, 12))},
      {0, format("Alpha coverage select: %d", bit(L, 13))},
      {0, format("Color on coverage: %d", bit(L, 7))},
      {0, format("Anti-aliasing enabled: %d", bit(L, 3))},
      {0, bit(L, 2) != 0 ? "Z source: G_ZS_PRIM" : "Z source: G_ZS_PIXEL"},
      {0, format("Z compare: %d", bit(L, 4))},
      {0, format("Z update: %d", bit(L, 5))},
      {0, std::string("Z mode: ") + s_zMode[bits(L, 10, 2)]},
      {0, format("Force blender: %d", bit(L, 14))},
      {0, format("Blender cycles used: %d", analysis.cyclesUsed)},
      {0, format("Blender cycles computed: %d", analysis.cyclesComputed)},
      {0, format("Blender simple emulation: %d", int(analysis.simpleEmulation))},
  };
  // The approximation number is listed only when simple emulation fails, which is the only case in
  // which analyseBlenderForDebugger sets it.
  if (!analysis.simpleEmulation)
  {
    lines.push_back({0, format("Blender approximation: %d", analysis.approximation)});
  }
  for (int cycle = 0; cycle < 2; cycle++)
  {
    const BlenderInputs in = blenderInputs(L, cycle);
    lines.push_back({0, format("Cycle #%d:", cycle)});
    lines.push_back({1, std::string("P: ") + s_pm[in.p]});
    lines.push_back({1, std::string("M: ") + s_pm[in.m]});
    lines.push_back({1, std::string("A: ") + s_a[in.a]});
    lines.push_back({1, std::string("B: ") + s_b[in.b]});
    std::string color = format("Color = (%s * %s + %s * %s)", s_pm[in.p], s_a[in.a], s_pm[in.m], s_b[in.b]);
    // The divisor appears only on the last computed cycle. With 0 computed cycles the comparison
    // is against -1, so no line gets one.
    if (cycle == analysis.cyclesComputed - 1)
    {
      color += format(" / (%s + %s)", s_a[in.a], s_b[in.b]);
    }
    lines.push_back({1, color});
    // The per-cycle flags are listed only when simple emulation fails.
    if (!analysis.simpleEmulation)
    {
      lines.push_back({1, format("Passthrough: %d", int(analysis.passthrough[cycle]))});
      lines.push_back({1, format("Numerator can overflow: %d", int(analysis.numeratorOverflow[cycle]))});
      lines.push_back({1, format("Uses framebuffer color: %d", int(analysis.usesFramebuffer[cycle]))});
    }
  }
  return lines;
}

// Each field is a two-bit or one-bit slice of the high word, so every table lookup stays within
// 0..3.
std::vector<TextLine> otherModeHighLines(uint32_t H)
{
  static const char* const s_cycle[] = {"G_CYC_1CYCLE", "G_CYC_2CYCLE", "G_CYC_COPY", "G_CYC_FILL"};
  static const char* const s_filter[] = {"G_TF_POINT", "Unknown", "G_TF_BILERP", "G_TF_AVERAGE"};
  static const char* const s_detail[] = {"G_TD_CLAMP", "G_TD_SHARPEN", "G_TD_DETAIL", "G_TD_SHARPEN | G_TD_DETAIL"};
  static const char* const s_lut[] = {"G_TT_NONE", "Unknown", "G_TT_RGBA16", "G_TT_IA16"};
  static const char* const s_alphaDither[] = {"G_AD_PATTERN", "G_AD_NOTPATTERN", "G_AD_NOISE", "G_AD_DISABLE"};
  static const char* const s_rgbDither[] = {"G_CD_MAGICSQ", "G_CD_BAYER", "G_CD_NOISE", "G_CD_DISABLE"};
  return {
      {0, std::string("Cycle type: ") + s_cycle[bits(H, 20, 2)]},
      {0, std::string("Texture filtering: ") + s_filter[bits(H, 12, 2)]},
      {0, std::string("Texture detail: ") + s_detail[bits(H, 17, 2)]},
      {0, std::string("Texture LUT: ") + s_lut[bits(H, 14, 2)]},
      {0, std::string("Alpha Dither: ") + s_alphaDither[bits(H, 4, 2)]},
      {0, std::string("RGB Dither: ") + s_rgbDither[bits(H, 6, 2)]},
      {0, std::string("Combiner key: ") + (bit(H, 8) != 0 ? "G_CK_KEY" : "G_CK_NONE")},
      {0, std::string("Texture LOD: ") + (bit(H, 16) != 0 ? "G_TL_LOD" : "G_TL_TILE")},
      {0, std::string("Texture perspective: ") + (bit(H, 19) != 0 ? "G_TP_PERSP" : "G_TP_NONE")},
  };
}

// Cull and smooth shading are tested with masks supplied by the caller rather than fixed bit
// positions. "Cull flags" prints the masked bits themselves, not 0 or 1.
std::vector<TextLine> geometryModeLines(uint32_t G, uint32_t cullMask, uint32_t smoothMask)
{
  return {
      {0, format("Lighting: %d", bit(G, 17))},    {0, format("Point lighting: %d", bit(G, 22))},
      {0, format("Texture gen: %d", bit(G, 18))}, {0, format("Texture gen linear: %d", bit(G, 19))},
      {0, format("Fog: %d", bit(G, 16))},         {0, format("Cull flags: %u", G & cullMask)},
      {0, format("Shading: %u", bits(G, 2, 1))},  {0, format("Shading smooth: %u", (G & smoothMask) != 0 ? 1u : 0u)},
  };
}

std::vector<TextLine> constantLines(const GameCall& call, uint8_t colorPixelSize)
{
  const DrawCall& d = call.callDesc;
  const RDPParams& p = d.rdpParams;
  // A pixel size of 3 (32b in pixelSizeName) unpacks the fill colour as RGBA8. Any other size
  // unpacks only its low 16 bits as 5551.
  const glm::vec4 fill = colorPixelSize == 3 ? unpackRGBA8(d.fillColor) : unpackRGBA5551(uint16_t(d.fillColor));
  const int32_t* k = p.convertK;
  const FixedRect& s = d.scissorRect;
  return {
      {0, colorLine(p.primColor, "Prim color")},
      // The record keeps the minimum level first.
      {0, format("Prim LOD (Frac/Min): %f %f", double(p.primLOD[1]), double(p.primLOD[0]))},
      {0, format("Prim depth (Z/DZ): %f %f", double(p.primDepth[0]), double(p.primDepth[1]))},
      {0, colorLine(p.envColor, "Env color")},
      {0, colorLine(p.fogColor, "Fog color")},
      {0, colorLine(fill, "Fill color")},
      {0, colorLine(p.blendColor, "Blend color")},
      {0, format("Convert K: %d %d %d %d %d %d", k[0], k[1], k[2], k[3], k[4], k[5])},
      {0, format("Key center: %f %f %f", double(p.keyCenter[0]), double(p.keyCenter[1]), double(p.keyCenter[2]))},
      {0, format("Key scale: %f %f %f", double(p.keyScale[0]), double(p.keyScale[1]), double(p.keyScale[2]))},
      {0, format("Scissor: %d %d %d %d", s.ulx, s.uly, s.lrx, s.lry)},
      {0, format("Scissor Mode: %u", uint32_t(d.scissorMode))},
  };
}

void drawCallRenderState(const FramebufferPair& pair, const GameCall& call)
{
  const DrawCall& d = call.callDesc;
  // The combiner's words as the set-combine command gave them: first, then second.
  const uint32_t word0 = d.colorCombiner[0];
  const uint32_t word1 = d.colorCombiner[1];
  // The string ID "Combine" keeps the node's open state stable while the numbers in its label
  // change. The label shows the second word first.
  if (ImGui::TreeNode("Combine", "Combine: %u %u", word1, word0))
  {
    ImGui::Indent();
    // The bool passed to the combiner text functions selects the second cycle's fields out of the
    // same two words.
    for (uint32_t cycle = 0; cycle < 2; cycle++)
    {
      ImGui::Text("Cycle #%u:", cycle);
      ImGui::Indent();
      ImGui::Text("Color: %s", colorCombinerText(word0, word1, cycle == 1).c_str());
      ImGui::Text("Alpha: %s", alphaCombinerText(word0, word1, cycle == 1).c_str());
      ImGui::Unindent();
    }
    ImGui::Unindent();
    ImGui::TreePop();
  }
  // All three line lists are built every frame, even when collapsed. The `nodes` and `values`
  // arrays must stay in the same order, because they are read by a shared index.
  const std::pair<const char*, std::vector<TextLine>> nodes[] = {
      {"Other mode low", otherModeLowLines(d.otherModeL, d.otherModeH)},
      {"Other mode high", otherModeHighLines(d.otherModeH)},
      {"Geometry mode", geometryModeLines(d.geometryMode, d.cullBothMask, d.shadingSmoothMask)},
  };
  const uint32_t values[] = {d.otherModeL, d.otherModeH, d.geometryMode};
  for (size_t i = 0; i < 3; i++)
  {
    // The plain name serves as the ImGui ID, so changing raw values in the label do not reset the
    // node.
    if (ImGui::TreeNode(nodes[i].first, "%s: %u", nodes[i].first, values[i]))
    {
      ImGui::Indent();
      drawTextLines(nodes[i].second);
      ImGui::Unindent();
      ImGui::TreePop();
    }
  }
  // The colour image's pixel size decides how the fill colour is unpacked.
  drawTextLines(constantLines(call, pair.colorImage.siz));
  shaderDumpButtons(call);
}
} // namespace Kiln
