/*
 * Fixes how a ShaderDescription becomes parameter text and a hash, and the exact vertex and pixel
 * source that RasterShaderText builds from it. The expected strings are compared character for
 * character, so any change to the generated spacing, order or declarations must be mirrored here.
 */
#include "kiln/shaders/ShaderDescription.h"

#include <gtest/gtest.h>
#include <xxhash.h>

namespace Kiln
{
namespace
{

TEST(ShaderDescription, ParamsTextWritesTheWordsInOrder)
{
  // Each case pairs a five-word description with the exact parameter text it must produce.
  struct Case
  {
    ShaderDescription description;
    const char* text;
  };
  // The aggregate fills ccL, ccH, omL, omH, flags in that order, yet the text writes the om words
  // first. The third case shows each value printed in decimal, with a U suffix on all but flags.
  const Case cases[] = {
      {{1, 2, 3, 4, 5}, "RenderParams rp;rp.omL = 3U;rp.omH = 4U;rp.ccL = 1U;rp.ccH = 2U;rp.flags = 5;"},
      {{0, 0, 0, 0, 0}, "RenderParams rp;rp.omL = 0U;rp.omH = 0U;rp.ccL = 0U;rp.ccH = 0U;rp.flags = 0;"},
      {{0xFFFFFFFF, 10, 0x80000000, 7, 0xFFFFFFFF},
       "RenderParams rp;rp.omL = 2147483648U;rp.omH = 7U;rp.ccL = 4294967295U;rp.ccH = 10U;rp.flags = 4294967295;"},
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(c.description.toParamsText(), c.text);
  }
}

// The hash must equal XXH3 64-bit with seed 0 over exactly the five 32-bit words.
TEST(ShaderDescription, HashCoversTheTwentyBytes)
{
  const ShaderDescription description = {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555};
  const uint32_t words[5] = {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555};
  EXPECT_EQ(description.hash(), XXH3_64bits_withSeed(words, sizeof(words), 0));

  // Held inside a larger record it hashes the same; any changed word changes the hash.
  struct Holder
  {
    // Sentinel words on both sides would change the result if hashing read outside the
    // description's own twenty bytes.
    uint32_t before = 0xDEADBEEF;
    ShaderDescription description;
    uint32_t after = 0xCAFEF00D;
  } holder;
  holder.description = description;
  EXPECT_EQ(holder.description.hash(), description.hash());
  for (int i = 0; i < 5; i++)
  {
    // The next line indexes from &ccL, which treats the five fields as a contiguous word array.
    // Flipping the low bit of each word in turn must alter the hash.
    ShaderDescription changed = description;
    (&changed.ccL)[i] ^= 1;
    EXPECT_NE(changed.hash(), description.hash()) << i;
  }
}

TEST(RasterShaderText, FlatColourTexts)
{
  const RasterShaderText text = RasterShaderText::build({1, 2, 3, 4, 5});
  // Both stages must begin with the same preamble, whose 338 characters fix where getRenderParams
  // starts.
  const std::string header = text.vertexText.substr(0, text.vertexText.find("RenderParams getRenderParams()"));
  EXPECT_EQ(header.size(), 338u);
  EXPECT_EQ(text.pixelText.compare(0, header.size(), header), 0);
  const std::string params = "RenderParams getRenderParams() {RenderParams rp;rp.omL = 3U;rp.omH = 4U;rp.ccL = "
                             "1U;rp.ccH = 2U;rp.flags = 5;; return rp; }";
  // toParamsText output is pasted inside getRenderParams, which is why a double semicolon appears
  // before return.
  EXPECT_EQ(text.vertexText.substr(338, params.size()), params);
  EXPECT_EQ(text.pixelText.substr(338, params.size()), params);

  // After the parameters, the vertex stage declares RasterVS and wraps it in VSMain.
  EXPECT_EQ(text.vertexText.substr(338 + params.size()),
            "void RasterVS(const RenderParams, in float4, in float2, in float4, out float4, out float2, out float4, "
            "out float4);[shader(\"vertex\")]void VSMain(   in float4 iPosition : POSITION,   in float2 iUV : "
            "TEXCOORD,   in float4 iColor : COLOR,   out float4 oPosition : SV_POSITION,   out float2 oUV : "
            "TEXCOORD,   out float4 oSmoothColor : COLOR0, out float4 oFlatColor : COLOR1) {   "
            "RasterVS(getRenderParams(), iPosition, iUV, iColor, oPosition, oUV, oSmoothColor, oFlatColor);}");
  // The pixel wrapper passes false as the bool argument and discards the pixel when RasterPS
  // returns false.
  EXPECT_EQ(text.pixelText.substr(338 + params.size()),
            "bool RasterPS(const RenderParams, float4, float2, float4, float4, bool, out float4, out "
            "float4);[shader(\"pixel\")]void PSMain(  in float4 vertexPosition : SV_POSITION, in float2 vertexUV : "
            "TEXCOORD, in float4 vertexSmoothColor : COLOR0, nointerpolation in float4 vertexFlatColor : COLOR1, "
            "out float4 pixelColor : SV_TARGET0, out float4 pixelAlpha : SV_TARGET1) {   float4 resultColor;   "
            "float4 resultAlpha;   if (!RasterPS(getRenderParams(), vertexPosition, vertexUV, vertexSmoothColor, "
            "vertexFlatColor, false, resultColor, resultAlpha)) discard;   pixelColor = resultColor;   pixelAlpha = "
            "resultAlpha;}");
}

TEST(RasterShaderText, SmoothColourHasNoFlatInterface)
{
  // With SmoothColor, COLOR1 disappears from both stages. The vertex entry keeps oFlatColor as a
  // local, and the pixel entry copies the smooth colour into vertexFlatColor, so the Raster
  // function signatures stay the same.
  const RasterShaderText text = RasterShaderText::build({0, 0, 0, 0, RenderFlag::SmoothColor});
  EXPECT_EQ(text.vertexText.find("COLOR1"), std::string::npos);
  EXPECT_EQ(text.pixelText.find("COLOR1"), std::string::npos);
  EXPECT_NE(text.vertexText.find("oSmoothColor : COLOR0) { float4 oFlatColor;   RasterVS("), std::string::npos);
  EXPECT_NE(text.pixelText.find("SV_TARGET1) {float4 vertexFlatColor = vertexSmoothColor;   float4 resultColor;"),
            std::string::npos);
}

} // namespace
} // namespace Kiln
