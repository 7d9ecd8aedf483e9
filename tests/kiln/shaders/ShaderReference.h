#pragma once

#include <cstdint>
#include <glm/vec4.hpp>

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
uint16_t encodeDepth(float depth);
float depth16ToFloat(uint32_t value);
glm::vec4 rgba16ToFloat4(uint32_t value);
uint32_t float4ToRGBA16(const glm::vec4& color, uint32_t dither, bool usesHDR);
uint32_t endianSwap(uint32_t value, uint32_t siz);
glm::vec4 uintToFloat4(uint32_t value, uint32_t siz, uint32_t fmt);

} // namespace Kiln::reference
