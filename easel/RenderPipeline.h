/*
 * Describes compute, graphics and ray-tracing pipelines as plain structs that point at shaders,
 * layouts and caller-owned arrays, each array given as a pointer plus count. These structs are
 * handed to RenderDevice's create*Pipeline methods. The resulting RenderPipeline can be named, and
 * it maps export names to RenderPipelineProgram indices, which shader binding groups then list.
 * Every enum class here reserves 0 for UNKNOWN. A value left at 0 is therefore distinguishable
 * from any real choice.
 */
#pragma once

#include "easel/RenderFormat.h"
#include "easel/RenderTypes.h"

#include <cstdint>

// Compute, graphics and ray-tracing pipeline descriptions and the pipeline object.
namespace easel
{

class RenderPipelineLayout;
class RenderShader;

// Index into a pipeline's programs as returned by RenderPipeline::getProgram.
// RenderShaderBindingGroup points at arrays of these.
struct RenderPipelineProgram
{
  uint32_t programIndex = 0;
};

// Raw 32-bit value for the specialization constant at index; used by compute, graphics and
// library-symbol descriptions alike.
struct RenderSpecConstant
{
  uint32_t index = 0;
  uint32_t value = 0;
};

enum class RenderPrimitiveTopology : uint32_t
{
  UNKNOWN = 0,
  POINT_LIST = 1,
  LINE_LIST = 2,
  LINE_STRIP = 3,
  TRIANGLE_LIST = 4,
  TRIANGLE_STRIP = 5,
  TRIANGLE_FAN = 6,
};

enum class RenderCullMode : uint32_t
{
  UNKNOWN = 0,
  NONE = 1,
  FRONT = 2,
  BACK = 3,
};

enum class RenderFrontFace : uint32_t
{
  UNKNOWN = 0,
  CLOCKWISE = 1,
  COUNTER_CLOCKWISE = 2,
};

enum class RenderStencilOp : uint32_t
{
  UNKNOWN = 0,
  KEEP = 1,
  ZERO = 2,
  REPLACE = 3,
  INCREMENT_AND_CLAMP = 4,
  DECREMENT_AND_CLAMP = 5,
  INVERT = 6,
  INCREMENT_AND_WRAP = 7,
  DECREMENT_AND_WRAP = 8,
};

enum class RenderBlend : uint32_t
{
  UNKNOWN = 0,
  ZERO = 1,
  ONE = 2,
  SRC_COLOR = 3,
  INV_SRC_COLOR = 4,
  SRC_ALPHA = 5,
  INV_SRC_ALPHA = 6,
  DEST_ALPHA = 7,
  INV_DEST_ALPHA = 8,
  DEST_COLOR = 9,
  INV_DEST_COLOR = 10,
  SRC_ALPHA_SAT = 11,
  BLEND_FACTOR = 12,
  INV_BLEND_FACTOR = 13,
  SRC1_COLOR = 14,
  INV_SRC1_COLOR = 15,
  SRC1_ALPHA = 16,
  INV_SRC1_ALPHA = 17,
};

enum class RenderBlendOperation : uint32_t
{
  UNKNOWN = 0,
  ADD = 1,
  SUBTRACT = 2,
  REV_SUBTRACT = 3,
  MIN = 4,
  MAX = 5,
};

enum class RenderLogicOperation : uint32_t
{
  UNKNOWN = 0,
  CLEAR = 1,
  SET = 2,
  COPY = 3,
  COPY_INVERTED = 4,
  NOOP = 5,
  INVERT = 6,
  AND = 7,
  NAND = 8,
  OR = 9,
  NOR = 10,
  XOR = 11,
  EQUIV = 12,
  AND_REVERSE = 13,
  AND_INVERTED = 14,
  OR_REVERSE = 15,
  OR_INVERTED = 16,
};

namespace RenderColorWriteEnable
{
// A plain enum inside a namespace so bits combine with | straight into a uint8_t mask; ALL is RED
// | GREEN | BLUE | ALPHA.
enum Bits : uint8_t
{
  RED = 0x1,
  GREEN = 0x2,
  BLUE = 0x4,
  ALPHA = 0x8,
  ALL = 0xF,
};
}

enum class RenderInputSlotClassification : uint32_t
{
  UNKNOWN = 0,
  PER_VERTEX_DATA = 1,
  PER_INSTANCE_DATA = 2,
};

enum class RenderRaytracingPipelineLibrarySymbolType : uint32_t
{
  UNKNOWN = 0,
  RAYGEN = 1,
  MISS = 2,
  CLOSEST_HIT = 3,
  ANY_HIT = 4,
  INTERSECTION = 5,
  CALLABLE = 6,
};

// With every op KEEP and ALWAYS as the test, enabling stencil with these defaults leaves the
// stencil buffer unchanged.
struct RenderStencilFaceDesc
{
  RenderStencilOp passOp = RenderStencilOp::KEEP;
  RenderStencilOp failOp = RenderStencilOp::KEEP;
  RenderStencilOp depthFailOp = RenderStencilOp::KEEP;
  RenderComparisonFunction compareFunction = RenderComparisonFunction::ALWAYS;
};

// Factors and operations default to UNKNOWN, so only the write mask has a usable default once
// blendEnabled is set.
struct RenderBlendDesc
{
  bool blendEnabled = false;
  RenderBlend srcBlend = RenderBlend::UNKNOWN;
  RenderBlend dstBlend = RenderBlend::UNKNOWN;
  RenderBlendOperation blendOp = RenderBlendOperation::UNKNOWN;
  RenderBlend srcBlendAlpha = RenderBlend::UNKNOWN;
  RenderBlend dstBlendAlpha = RenderBlend::UNKNOWN;
  RenderBlendOperation blendOpAlpha = RenderBlendOperation::UNKNOWN;
  uint8_t renderTargetWriteMask = RenderColorWriteEnable::ALL;
};

// stride is the byte distance between consecutive elements fetched from this slot; classification
// picks whether it advances per vertex or per instance.
struct RenderInputSlot
{
  uint32_t index = 0;
  uint32_t stride = 0;
  RenderInputSlotClassification classification = RenderInputSlotClassification::PER_VERTEX_DATA;
};

// slotIndex selects the RenderInputSlot whose index matches, and alignedByteOffset is the
// element's byte offset inside that slot's stride.
struct RenderInputElement
{
  const char* semanticName = nullptr;
  uint32_t semanticIndex = 0;
  uint32_t location = 0;
  RenderFormat format = RenderFormat::UNKNOWN;
  uint32_t slotIndex = 0;
  uint32_t alignedByteOffset = 0;
};

struct RenderComputePipelineDesc
{
  const RenderPipelineLayout* pipelineLayout = nullptr;
  const RenderShader* computeShader = nullptr;
  const RenderSpecConstant* specConstants = nullptr;
  uint32_t specConstantsCount = 0;
};

struct RenderGraphicsPipelineDesc
{
  // Size of both per-target arrays below; renderTargetCount must not exceed it, or the arrays are
  // indexed out of bounds.
  static constexpr uint32_t MaxRenderTargets = 8;

  const RenderPipelineLayout* pipelineLayout = nullptr;
  const RenderShader* vertexShader = nullptr;
  const RenderShader* geometryShader = nullptr;
  const RenderShader* pixelShader = nullptr;
  // NEVER would reject every fragment, but it only takes effect together with depthEnabled, which
  // defaults to false.
  RenderComparisonFunction depthFunction = RenderComparisonFunction::NEVER;
  bool depthClipEnabled = false;
  int32_t depthBias = 0;
  float depthBiasClamp = 0.0f;
  float slopeScaledDepthBias = 0.0f;
  bool dynamicDepthBiasEnabled = false;
  bool depthEnabled = false;
  bool depthWriteEnabled = false;
  bool stencilEnabled = false;
  // All bits set, so by default stencil reads and writes touch the whole stencil value.
  uint32_t stencilReadMask = 0xFFFFFFFF;
  uint32_t stencilWriteMask = 0xFFFFFFFF;
  uint32_t stencilReference = 0;
  RenderStencilFaceDesc stencilFrontFace;
  RenderStencilFaceDesc stencilBackFace;
  RenderMultisampling multisampling;
  bool alphaToCoverageEnabled = false;
  RenderPrimitiveTopology primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
  RenderCullMode cullMode = RenderCullMode::NONE;
  RenderFrontFace frontFace = RenderFrontFace::CLOCKWISE;
  // Value-initialised to UNKNOWN; only the first renderTargetCount entries of this and
  // renderTargetBlend describe targets.
  RenderFormat renderTargetFormat[MaxRenderTargets] = {};
  RenderBlendDesc renderTargetBlend[MaxRenderTargets];
  uint32_t renderTargetCount = 0;
  bool logicOpEnabled = false;
  // NOOP is the default operation, used only when logicOpEnabled is set.
  RenderLogicOperation logicOp = RenderLogicOperation::NOOP;
  RenderFormat depthTargetFormat = RenderFormat::UNKNOWN;
  const RenderInputSlot* inputSlots = nullptr;
  uint32_t inputSlotsCount = 0;
  const RenderInputElement* inputElements = nullptr;
  uint32_t inputElementsCount = 0;
  const RenderSpecConstant* specConstants = nullptr;
  uint32_t specConstantsCount = 0;
  // Draws into framebuffers made with colorAttachmentRead (whether or not the pixel shader reads the attachment).
  bool colorAttachmentRead = false;
};

// One entry point taken from a library shader under importName; exportName is the name it has
// inside the pipeline.
struct RenderRaytracingPipelineLibrarySymbol
{
  const char* importName = nullptr;
  RenderRaytracingPipelineLibrarySymbolType type = RenderRaytracingPipelineLibrarySymbolType::UNKNOWN;
  const char* exportName = nullptr;
  const RenderSpecConstant* specConstants = nullptr;
  uint32_t specConstantsCount = 0;
};

struct RenderRaytracingPipelineLibrary
{
  const RenderShader* shader = nullptr;
  const RenderRaytracingPipelineLibrarySymbol* symbols = nullptr;
  uint32_t symbolsCount = 0;
};

// Groups the closest-hit, any-hit and intersection entries under hitGroupName; a null name leaves
// that stage out of the group.
struct RenderRaytracingPipelineHitGroup
{
  const char* hitGroupName = nullptr;
  const char* closestHitName = nullptr;
  const char* anyHitName = nullptr;
  const char* intersectionName = nullptr;
};

struct RenderRaytracingPipelineDesc
{
  const RenderRaytracingPipelineLibrary* libraries = nullptr;
  uint32_t librariesCount = 0;
  const RenderRaytracingPipelineHitGroup* hitGroups = nullptr;
  uint32_t hitGroupsCount = 0;
  const RenderPipelineLayout* pipelineLayout = nullptr;
  // maxAttributeSize defaults to 2 * sizeof(float) = 8 bytes, and recursion to a depth of 1.
  uint32_t maxPayloadSize = 0;
  uint32_t maxAttributeSize = 2 * sizeof(float);
  uint32_t maxRecursionDepth = 1;
  bool stateUpdateEnabled = false;
};

class RenderPipeline
{
public:
  virtual ~RenderPipeline() = default;
  // Gives the pipeline a name; the string is passed as a plain C string.
  virtual void setName(const char* name) = 0;
  // Compute and graphics pipelines give program 0 for any name.
  virtual RenderPipelineProgram getProgram(const char* name) const = 0;
};

} // namespace easel
