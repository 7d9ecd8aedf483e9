#pragma once

#include <cstdint>

// Enumerations and small records shared by several layers of the render interface.
namespace easel
{

enum class RenderCommandListType : uint32_t
{
  UNKNOWN = 0,
  DIRECT = 1,
  COMPUTE = 2,
  COPY = 3,
};

enum class RenderShaderFormat : uint32_t
{
  UNKNOWN = 0,
  DXIL = 1,
  SPIRV = 2,
};

// Bit set of sample counts; values of this set travel as uint32_t.
namespace RenderSampleCounts
{
enum Bits : uint32_t
{
  COUNT_0 = 0x0,
  COUNT_1 = 0x1,
  COUNT_2 = 0x2,
  COUNT_4 = 0x4,
  COUNT_8 = 0x8,
  COUNT_16 = 0x10,
  COUNT_32 = 0x20,
  COUNT_64 = 0x40,
};
}

// Bit set of the stages a barrier names; values travel as uint32_t.
namespace RenderBarrierStage
{
enum Bits : uint32_t
{
  NONE = 0x0,
  GRAPHICS = 0x1,
  COMPUTE = 0x2,
  COPY = 0x4,
};
}
using RenderBarrierStages = uint32_t;

enum class RenderTextureLayout : uint32_t
{
  UNKNOWN = 0,
  GENERAL = 1,
  SHADER_READ = 2,
  COLOR_WRITE = 3,
  DEPTH_WRITE = 4,
  DEPTH_READ = 5,
  COPY_SOURCE = 6,
  COPY_DEST = 7,
  RESOLVE_SOURCE = 8,
  RESOLVE_DEST = 9,
  PRESENT = 10,
};

enum class RenderComparisonFunction : uint32_t
{
  UNKNOWN = 0,
  NEVER = 1,
  LESS = 2,
  EQUAL = 3,
  LESS_EQUAL = 4,
  GREATER = 5,
  NOT_EQUAL = 6,
  GREATER_EQUAL = 7,
  ALWAYS = 8,
};

// A sample position relative to the pixel centre in sixteenths of a pixel, -8 to 7.
struct RenderMultisamplingLocation
{
  int8_t x = 0;
  int8_t y = 0;
};

struct RenderMultisampling
{
  static constexpr uint32_t MaxLocations = 16;

  uint32_t sampleCount = 1;
  RenderMultisamplingLocation sampleLocations[MaxLocations] = {};
  bool sampleLocationsEnabled = false;
};

struct RenderColor
{
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  float a = 1.0f;
};

struct RenderViewport
{
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  float minDepth = 0.0f;
  float maxDepth = 1.0f;
};

// right and bottom are exclusive.
struct RenderRect
{
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// right, bottom and back are exclusive.
struct RenderBox
{
  uint32_t left = 0;
  uint32_t top = 0;
  uint32_t front = 0;
  uint32_t right = 0;
  uint32_t bottom = 0;
  uint32_t back = 0;
};

struct RenderRange
{
  uint64_t begin = 0;
  uint64_t end = 0;
};

class RenderBuffer;

struct RenderBufferReference
{
  const RenderBuffer* ref = nullptr;
  uint64_t offset = 0;

  RenderBufferReference() = default;
  RenderBufferReference(const RenderBuffer* buffer, uint64_t byteOffset = 0) : ref(buffer), offset(byteOffset) {}
};

} // namespace easel
