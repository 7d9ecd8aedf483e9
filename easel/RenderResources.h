/*
 * Describes GPU memory objects through plain structs that a device or a pool turns into buffers,
 * textures, samplers and acceleration structures. The objects are abstract classes whose views are
 * created from the resource itself, and each is returned as a caller-owned std::unique_ptr.
 * Bit-flag namespaces give plain enums that OR together into uint32_t fields. Every enum class
 * reserves 0 for UNKNOWN, except RenderSwizzle, whose 0 means IDENTITY.
 */
#pragma once

#include "easel/RenderFormat.h"
#include "easel/RenderTypes.h"

#include <cstdint>
#include <memory>

// Buffers, textures, their views, samplers, pools, timestamp query pools and acceleration structures.
namespace easel
{

enum class RenderHeapType : uint32_t
{
  UNKNOWN = 0,
  DEFAULT = 1,
  UPLOAD = 2,
  READBACK = 3,
  GPU_UPLOAD = 4,
};

namespace RenderBufferFlag
{
// Plain enum bits so several roles combine with | into RenderBufferDesc::flags without casts.
enum Bits : uint32_t
{
  NONE = 0x0,
  VERTEX = 0x1,
  INDEX = 0x2,
  STORAGE = 0x4,
  CONSTANT = 0x8,
  FORMATTED = 0x10,
  ACCELERATION_STRUCTURE = 0x20,
  ACCELERATION_STRUCTURE_INPUT = 0x40,
  ACCELERATION_STRUCTURE_SCRATCH = 0x80,
  SHADER_BINDING_TABLE = 0x100,
  UNORDERED_ACCESS = 0x200,
};
}

enum class RenderTextureDimension : uint32_t
{
  UNKNOWN = 0,
  TEXTURE_1D = 1,
  TEXTURE_2D = 2,
  TEXTURE_3D = 3,
};

enum class RenderTextureArrangement : uint32_t
{
  UNKNOWN = 0,
  ROW_MAJOR = 1,
};

namespace RenderTextureFlag
{
enum Bits : uint32_t
{
  NONE = 0x0,
  RENDER_TARGET = 0x1,
  DEPTH_TARGET = 0x2,
  STORAGE = 0x4,
  UNORDERED_ACCESS = 0x8,
  CUBE = 0x10,
};
}

enum class RenderTextureViewDimension : uint32_t
{
  UNKNOWN = 0,
  TEXTURE_1D = 1,
  TEXTURE_2D = 2,
  TEXTURE_3D = 3,
  TEXTURE_CUBE = 4,
};

enum class RenderSwizzle : uint8_t
{
  IDENTITY = 0,
  ZERO = 1,
  ONE = 2,
  R = 3,
  G = 4,
  B = 5,
  A = 6,
};

enum class RenderFilter : uint32_t
{
  UNKNOWN = 0,
  NEAREST = 1,
  LINEAR = 2,
};

enum class RenderMipmapMode : uint32_t
{
  UNKNOWN = 0,
  NEAREST = 1,
  LINEAR = 2,
};

enum class RenderTextureAddressMode : uint32_t
{
  UNKNOWN = 0,
  WRAP = 1,
  MIRROR = 2,
  CLAMP = 3,
  BORDER = 4,
  MIRROR_ONCE = 5,
};

enum class RenderBorderColor : uint32_t
{
  UNKNOWN = 0,
  TRANSPARENT_BLACK = 1,
  OPAQUE_BLACK = 2,
  OPAQUE_WHITE = 3,
};

enum class RenderShaderVisibility : uint32_t
{
  UNKNOWN = 0,
  ALL = 1,
  VERTEX = 2,
  GEOMETRY = 3,
  PIXEL = 4,
};

enum class RenderAccelerationStructureType : uint32_t
{
  UNKNOWN = 0,
  TOP_LEVEL = 1,
  BOTTOM_LEVEL = 2,
};

struct RenderBufferDesc
{
  uint64_t size = 0;
  RenderHeapType heapType = RenderHeapType::UNKNOWN;
  // A uint32_t rather than the enum, so any OR of RenderBufferFlag bits fits.
  uint32_t flags = RenderBufferFlag::NONE;
  bool committed = false;
};

struct RenderBufferStructuredView
{
  uint32_t structureByteStride = 0;
  uint32_t firstElement = 0;
};

// color and the depth/stencil pair share storage, so only the member matching the format's kind
// should be read. Writing depth overwrites the first bytes of color.
struct RenderClearValue
{
  RenderFormat format = RenderFormat::UNKNOWN;
  union
  {
    RenderColor color;
    struct
    {
      float depth;
      uint8_t stencil;
    };
  };

  // Value-initialises color so the union starts with a defined active member.
  RenderClearValue() : color() {}
};

struct RenderTextureDesc
{
  RenderTextureDimension dimension = RenderTextureDimension::UNKNOWN;
  uint32_t width = 0;
  uint32_t height = 0;
  // depth, mipLevels and arraySize default to 1, so a plain 2D texture needs only dimension,
  // width, height and format.
  uint32_t depth = 1;
  uint32_t mipLevels = 1;
  uint32_t arraySize = 1;
  RenderMultisampling multisampling;
  RenderFormat format = RenderFormat::UNKNOWN;
  RenderTextureArrangement textureArrangement = RenderTextureArrangement::UNKNOWN;
  // Non-owning and optional; null means no preferred clear value.
  const RenderClearValue* optimizedClearValue = nullptr;
  uint32_t flags = RenderTextureFlag::NONE;
  bool committed = false;
};

// IDENTITY in every channel leaves each component where it is; the other values replace it with 0,
// 1 or another channel.
struct RenderComponentMapping
{
  RenderSwizzle r = RenderSwizzle::IDENTITY;
  RenderSwizzle g = RenderSwizzle::IDENTITY;
  RenderSwizzle b = RenderSwizzle::IDENTITY;
  RenderSwizzle a = RenderSwizzle::IDENTITY;
};

struct RenderTextureViewDesc
{
  RenderFormat format = RenderFormat::UNKNOWN;
  RenderTextureViewDimension dimension = RenderTextureViewDimension::UNKNOWN;
  // Selects mipLevels levels starting at mipSlice, and arraySize layers starting at arrayIndex.
  uint32_t mipLevels = 1;
  uint32_t mipSlice = 0;
  uint32_t arraySize = 1;
  uint32_t arrayIndex = 0;
  RenderComponentMapping componentMapping;
};

struct RenderSamplerDesc
{
  RenderFilter minFilter = RenderFilter::LINEAR;
  RenderFilter magFilter = RenderFilter::LINEAR;
  RenderMipmapMode mipmapMode = RenderMipmapMode::LINEAR;
  RenderTextureAddressMode addressU = RenderTextureAddressMode::WRAP;
  RenderTextureAddressMode addressV = RenderTextureAddressMode::WRAP;
  RenderTextureAddressMode addressW = RenderTextureAddressMode::WRAP;
  float mipLODBias = 0.0f;
  uint32_t maxAnisotropy = 16;
  bool anisotropyEnabled = false;
  RenderComparisonFunction comparisonFunc = RenderComparisonFunction::LESS_EQUAL;
  bool comparisonEnabled = false;
  RenderBorderColor borderColor = RenderBorderColor::OPAQUE_BLACK;
  float minLOD = 0.0f;
  // 1000 is far above the mip count of any texture whose dimensions fit in uint32_t, so by default
  // no level is clamped away.
  float maxLOD = 1000.0f;
  RenderShaderVisibility shaderVisibility = RenderShaderVisibility::ALL;
};

struct RenderPoolDesc
{
  RenderHeapType heapType = RenderHeapType::DEFAULT;
  // Bounds on the pool's block count; useLinearAlgorithm and allowOnlyBuffers adjust how the pool
  // allocates.
  uint32_t minBlockCount = 0;
  uint32_t maxBlockCount = 0;
  bool useLinearAlgorithm = false;
  bool allowOnlyBuffers = false;
};

struct RenderAccelerationStructureDesc
{
  RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;
  // The structure lives inside this buffer at the reference's offset and occupies size bytes.
  RenderBufferReference buffer;
  uint64_t size = 0;
};

// Typed view over a buffer created by RenderBuffer::createBufferFormattedView with a chosen
// format.
class RenderBufferFormattedView
{
public:
  virtual ~RenderBufferFormattedView() = default;
};

class RenderBuffer
{
public:
  virtual ~RenderBuffer() = default;
  // Returns a CPU pointer to the start of the buffer, or null when mapping fails.
  virtual void* map(uint32_t subresource = 0, const RenderRange* readRange = nullptr) = 0;
  // Pairs with map; writtenRange tells the byte range that the CPU changed.
  virtual void unmap(uint32_t subresource = 0, const RenderRange* writtenRange = nullptr) = 0;
  virtual std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) = 0;
  virtual void setName(const char* name) = 0;
  // RenderBufferAddress adds a reference's offset to this value to get the address of a sub-range.
  virtual uint64_t getDeviceAddress() const = 0;
};

class RenderTextureView
{
public:
  virtual ~RenderTextureView() = default;
};

class RenderTexture
{
public:
  virtual ~RenderTexture() = default;
  virtual std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& desc) = 0;
  virtual void setName(const char* name) = 0;
};

class RenderAccelerationStructure
{
public:
  virtual ~RenderAccelerationStructure() = default;
};

class RenderPool
{
public:
  virtual ~RenderPool() = default;
  // Like RenderDevice::createBuffer, but the memory comes from this pool.
  virtual std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) = 0;
  virtual std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) = 0;
};

class RenderSampler
{
public:
  virtual ~RenderSampler() = default;
};

class RenderQueryPool
{
public:
  virtual ~RenderQueryPool() = default;
  // Reads every query's timestamp back and converts it to nanoseconds.
  virtual void queryResults() = 0;
  // getCount() results of the last queryResults (zeros before the first).
  virtual const uint64_t* getResults() const = 0;
  // Number of queries in the pool, which is also the length of the getResults array.
  virtual uint32_t getCount() const = 0;
};

} // namespace easel
