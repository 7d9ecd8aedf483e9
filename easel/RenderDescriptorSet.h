#pragma once

#include "easel/RenderTypes.h"

#include <cstdint>

// Descriptor sets, pipeline layouts and shaders.
namespace easel
{

class RenderAccelerationStructure;
class RenderBuffer;
class RenderBufferFormattedView;
class RenderSampler;
class RenderTexture;
class RenderTextureView;
struct RenderBufferStructuredView;

enum class RenderDescriptorRangeType : uint32_t
{
  UNKNOWN = 0,
  CONSTANT_BUFFER = 1,
  FORMATTED_BUFFER = 2,
  READ_WRITE_FORMATTED_BUFFER = 3,
  TEXTURE = 4,
  READ_WRITE_TEXTURE = 5,
  SAMPLER = 6,
  STRUCTURED_BUFFER = 7,
  READ_WRITE_STRUCTURED_BUFFER = 8,
  BYTE_ADDRESS_BUFFER = 9,
  READ_WRITE_BYTE_ADDRESS_BUFFER = 10,
  ACCELERATION_STRUCTURE = 11,
  // Pixel stage only: the framebuffer's colour target, written with setTexture in GENERAL layout.
  INPUT_ATTACHMENT = 12,
};

struct RenderDescriptorRange
{
  RenderDescriptorRangeType type = RenderDescriptorRangeType::UNKNOWN;
  uint32_t count = 0;
  uint32_t binding = 0;
  // For SAMPLER ranges only: count samplers fixed into the layout; the range is then never written.
  const RenderSampler* const* immutableSampler = nullptr;
};

struct RenderDescriptorSetDesc
{
  const RenderDescriptorRange* descriptorRanges = nullptr;
  uint32_t descriptorRangesCount = 0;
  bool lastRangeIsBoundless = false;
  uint32_t boundlessRangeSize = 0;
};

namespace RenderShaderStageFlag
{
enum Bits : uint32_t
{
  NONE = 0x0,
  VERTEX = 0x1,
  GEOMETRY = 0x2,
  PIXEL = 0x4,
  COMPUTE = 0x8,
  RAYGEN = 0x10,
  ANY_HIT = 0x20,
  CLOSEST_HIT = 0x40,
  MISS = 0x80,
  CALLABLE = 0x200,
};
}

struct RenderPushConstantRange
{
  uint32_t binding = 0;
  uint32_t set = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t stageFlags = RenderShaderStageFlag::NONE;
};

enum class RenderRootDescriptorType : uint32_t
{
  UNKNOWN = 0,
  CONSTANT_BUFFER = 1,
  SHADER_RESOURCE = 2,
  UNORDERED_ACCESS = 3,
};

struct RenderRootDescriptorDesc
{
  uint32_t shaderRegister = 0;
  uint32_t registerSpace = 0;
  RenderRootDescriptorType type = RenderRootDescriptorType::UNKNOWN;
};

struct RenderPipelineLayoutDesc
{
  const RenderPushConstantRange* pushConstantRanges = nullptr;
  uint32_t pushConstantRangesCount = 0;
  const RenderDescriptorSetDesc* descriptorSetDescs = nullptr;
  uint32_t descriptorSetDescsCount = 0;
  const RenderRootDescriptorDesc* rootDescriptorDescs = nullptr;
  uint32_t rootDescriptorDescsCount = 0;
  bool isLocal = false;
  bool allowInputLayout = false;
};

// Descriptors are addressed by one flat index running over the ranges in their order.
class RenderDescriptorSet
{
public:
  virtual ~RenderDescriptorSet() = default;
  // A size of 0 means the buffer's whole size. A null buffer writes nothing.
  virtual void setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize = 0,
                         const RenderBufferStructuredView* bufferStructuredView = nullptr,
                         const RenderBufferFormattedView* bufferFormattedView = nullptr) = 0;
  virtual void setTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                          const RenderTextureView* textureView = nullptr) = 0;
  virtual void setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) = 0;
  virtual void setAccelerationStructure(uint32_t descriptorIndex,
                                        const RenderAccelerationStructure* accelerationStructure) = 0;
  // A descriptor of no resource, for one that no shader invocation reads. Samplers and acceleration structures get
  // none; on a Vulkan device without null descriptors nothing is written.
  virtual void setEmpty(uint32_t descriptorIndex) = 0;
};

class RenderShader
{
public:
  virtual ~RenderShader() = default;
  virtual void setName(const char* name) = 0;
};

class RenderPipelineLayout
{
public:
  virtual ~RenderPipelineLayout() = default;
};

} // namespace easel
