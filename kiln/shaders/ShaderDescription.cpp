/*
 * Turns a ShaderDescription into a 64-bit cache key and into the HLSL source of its specialised
 * vertex and pixel entry points. Both texts start with the same header and a getRenderParams
 * function that returns the five words as literal constants. The entry points forward their inputs
 * to RasterVS and RasterPS, which are only declared here, with those constants. The SmoothColor
 * flag decides whether the flat colour travels as its own non-interpolated attribute.
 */
#include "kiln/shaders/ShaderDescription.h"

#include <xxhash.h>

namespace Kiln
{
namespace
{

// Prepended to both texts: typed select helpers and a RenderParams struct whose five uint members
// carry the description's words.
constexpr const char* s_header = "uint select_uint(bool cond, uint val1, uint val2) {\n"
                                 "    return select(cond, val1, val2);\n"
                                 "}\n"
                                 "int select_int(bool cond, int val1, int val2) {\n"
                                 "    return select(cond, val1, val2);\n"
                                 "}\n"
                                 " typedef uint RenderFlags;\n"
                                 "    struct RenderParams {\n"
                                 "        uint ccL;\n"
                                 "        uint ccH;\n"
                                 "        uint omL;\n"
                                 "        uint omH;\n"
                                 "        RenderFlags flags;\n"
                                 "    };\n"
                                 "\n";

// Writes the lowest byte first, e.g. 0x11223344 becomes 44 33 22 11, whatever the host's byte
// order.
void putWord(uint8_t* bytes, uint32_t word)
{
  for (int i = 0; i < 4; i++)
  {
    bytes[i] = uint8_t(word >> (8 * i));
  }
}

} // namespace

uint64_t ShaderDescription::hash() const
{
  // A fixed byte layout makes the key the same on every host; five words of 4 bytes fill the 20
  // bytes.
  uint8_t bytes[20];
  putWord(bytes, ccL);
  putWord(bytes + 4, ccH);
  putWord(bytes + 8, omL);
  putWord(bytes + 12, omH);
  putWord(bytes + 16, flags);
  return XXH3_64bits_withSeed(bytes, sizeof(bytes), 0);
}

std::string ShaderDescription::toParamsText() const
{
  // Each word becomes a decimal literal, e.g. omL = 5 gives "rp.omL = 5U;", so the compiler sees
  // constants and can specialise the ubershader for this description.
  std::string text = "RenderParams rp;";
  text += "rp.omL = " + std::to_string(omL) + "U;";
  text += "rp.omH = " + std::to_string(omH) + "U;";
  text += "rp.ccL = " + std::to_string(ccL) + "U;";
  text += "rp.ccH = " + std::to_string(ccH) + "U;";
  text += "rp.flags = " + std::to_string(flags) + ";";
  return text;
}

RasterShaderText RasterShaderText::build(const ShaderDescription& description)
{
  // With smooth colour the flat colour is not passed between stages; the pixel stage reuses the
  // smooth colour in its place.
  const bool smooth = (description.flags & RenderFlag::SmoothColor) != 0;
  const std::string common =
      std::string(s_header) + "RenderParams getRenderParams() {" + description.toParamsText() + "; return rp; }";

  RasterShaderText text;
  text.vertexText = common;
  text.vertexText += "void RasterVS(const RenderParams, in float4, in float2, in float4, out float4, out float2, out "
                     "float4, out float4);[shader(\"vertex\")]void VSMain(   in float4 iPosition : POSITION,   in "
                     "float2 iUV : TEXCOORD,   in float4 iColor : COLOR,   out float4 oPosition : SV_POSITION,   out "
                     "float2 oUV : TEXCOORD,   out float4 oSmoothColor : COLOR0";
  // Smooth: oFlatColor becomes a local that RasterVS still writes but nothing outputs; otherwise
  // it is the COLOR1 output.
  text.vertexText += smooth ? ") { float4 oFlatColor;" : ", out float4 oFlatColor : COLOR1) {";
  text.vertexText +=
      "   RasterVS(getRenderParams(), iPosition, iUV, iColor, oPosition, oUV, oSmoothColor, oFlatColor);}";

  text.pixelText = common;
  text.pixelText += "bool RasterPS(const RenderParams, float4, float2, float4, float4, bool, out float4, out "
                    "float4);[shader(\"pixel\")]void PSMain(  in float4 vertexPosition : SV_POSITION, in float2 "
                    "vertexUV : TEXCOORD, in float4 vertexSmoothColor : COLOR0";
  if (!smooth)
  {
    // nointerpolation keeps one vertex's colour across the whole primitive, which gives flat
    // shading.
    text.pixelText += ", nointerpolation in float4 vertexFlatColor : COLOR1";
  }
  text.pixelText += ", out float4 pixelColor : SV_TARGET0, out float4 pixelAlpha : SV_TARGET1) {";
  if (smooth)
  {
    text.pixelText += "float4 vertexFlatColor = vertexSmoothColor;";
  }
  // A false return from RasterPS discards the pixel, so neither target is written for it.
  text.pixelText += "   float4 resultColor;   float4 resultAlpha;   if (!RasterPS(getRenderParams(), vertexPosition, "
                    "vertexUV, vertexSmoothColor, vertexFlatColor, false, resultColor, resultAlpha)) discard;   "
                    "pixelColor = resultColor;   pixelAlpha = resultAlpha;}";
  return text;
}

} // namespace Kiln
