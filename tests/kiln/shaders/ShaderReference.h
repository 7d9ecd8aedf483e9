#pragma once

#include <cstdint>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>
#include <vector>

// What the library's programs must compute, written from their definitions on the CPU.
namespace Kiln::reference
{

struct TextureDecodeParams
{
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t fmt = 0;
  uint32_t siz = 0;
  uint32_t address = 0;
  uint32_t stride = 0;
  uint32_t tlut = 0;
  uint32_t palette = 0;
};

glm::vec4 textureDecode(const uint8_t* tmem, const TextureDecodeParams& params, uint32_t x, uint32_t y);
// The RDP's 16-bit depth word of an 18-bit z, with dz 0; encodeDepth takes a depth in [0, 1].
uint16_t compressZ18(uint32_t z);
uint16_t encodeDepth(float depth);
float depth16ToFloat(uint32_t value);
glm::vec4 rgba16ToFloat4(uint32_t value);
uint32_t float4ToRGBA16(const glm::vec4& color, uint32_t dither, bool usesHDR);
uint32_t endianSwap(uint32_t value, uint32_t siz);
glm::vec4 uintToFloat4(uint32_t value, uint32_t siz, uint32_t fmt);

// Vertex processing inputs, laid out as the program's buffers hold them. Matrices keep rows in glm's columns.
struct RSPProcessInputs
{
  std::vector<float> pos, vel, tc, tcVel;
  std::vector<uint32_t> col;
  std::vector<int32_t> norm;
  std::vector<uint32_t> viewProjIndices, worldIndices, fogIndices, lightIndices, lightCounts, lookAtIndices;
  std::vector<float> viewports; // scale xyz, translate xyz
  std::vector<float> fogs;      // mul, offset
  std::vector<uint32_t> lights; // posDir xyz, col xyz, colc xyz (float bits), kc, kl, kq
  std::vector<float> lookAts;   // x xyz, y xyz
  std::vector<glm::mat4> viewProj, world;
  float curFrameWeight = 1.0f;
};

struct RSPProcessOutput
{
  glm::vec4 pos;
  glm::vec2 tc;
  glm::vec4 col;
};

RSPProcessOutput rspProcess(const RSPProcessInputs& in, uint32_t v);

// An RGBA float image of rows of width texels; reads outside clamp to the edge.
struct Image
{
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<glm::vec4> texels;

  glm::vec4 at(int x, int y) const;
  // Nearest filtering at a normalised coordinate.
  glm::vec4 nearest(const glm::vec2& uv) const;
};

glm::vec4 bicubic(const Image& input, uint32_t x, uint32_t y);
glm::vec4 textureFilter(const Image& input, uint32_t x, uint32_t y);
uint32_t luminanceBin(const glm::vec3& rgb, float minLuminance, float oneOverLuminanceRange);

struct HistogramAverageParams
{
  uint32_t pixelCount = 0;
  float minLuminance = 0.0f;
  float luminanceRange = 0.0f;
  float timeDelta = 0.0f;
  float tau = 0.0f;
};

// The adapted luminance from the 64 bins and the stored one.
float histogramAverage(const std::vector<uint32_t>& bins, const HistogramAverageParams& params, float previous);

struct ComposeInputs
{
  glm::vec4 diffuse, directLight, indirectLight, reflection, refraction, transparent;
};

glm::vec4 compose(const ComposeInputs& in);

struct ToneMapParams
{
  float exposure = 1.0f;
  float averageLuminance = 1.0f;
  float black = 0.0f;
  float white = 1.0f;
};

// The post-process output of a colour after motion blur.
glm::vec4 toneMap(const glm::vec4& color, const ToneMapParams& params);
// The TEA rounds of the programs' random seeds.
uint32_t initRand(uint32_t val0, uint32_t val1, uint32_t backoff);
glm::vec4 instanceColor(int32_t id);

} // namespace Kiln::reference
