#include "easel/d3d12/D3D12Pipeline.h"

#include "easel/ResourceEncodings.h"
#include "easel/d3d12/D3D12DescriptorSet.h"
#include "easel/d3d12/D3D12Device.h"

#include <algorithm>
#include <cstdio>

namespace easel
{

namespace
{

// Pipelines run DXIL only; SPIR-V or empty shaders leave the pipeline without a state object.
bool ShadersAreDXIL(std::initializer_list<const RenderShader*> shaders)
{
  for (const RenderShader* shader : shaders)
  {
    if (shader != nullptr && !static_cast<const D3D12Shader*>(shader)->isDXIL())
    {
      std::fprintf(stderr, "Direct3D 12 pipelines need DXIL shader bytecode; a shader given is empty or not DXIL.\n");
      return false;
    }
  }
  return true;
}

D3D12_SHADER_BYTECODE Bytecode(const RenderShader* shader)
{
  return shader != nullptr ? static_cast<const D3D12Shader*>(shader)->bytecode() : D3D12_SHADER_BYTECODE{nullptr, 0};
}

ID3D12RootSignature* RootSignatureOf(const RenderPipelineLayout* layout)
{
  return layout != nullptr ? static_cast<const D3D12PipelineLayout*>(layout)->rootSignature : nullptr;
}

void SetPipelineName(ID3D12Object* object, const char* name)
{
  if (object != nullptr)
  {
    object->SetName(Utf8ToUtf16(name).c_str());
  }
}

D3D_PRIMITIVE_TOPOLOGY toTopology(RenderPrimitiveTopology topology)
{
  switch (topology)
  {
  case RenderPrimitiveTopology::POINT_LIST:
    return D3D_PRIMITIVE_TOPOLOGY_POINTLIST;
  case RenderPrimitiveTopology::LINE_LIST:
    return D3D_PRIMITIVE_TOPOLOGY_LINELIST;
  case RenderPrimitiveTopology::LINE_STRIP:
    return D3D_PRIMITIVE_TOPOLOGY_LINESTRIP;
  case RenderPrimitiveTopology::TRIANGLE_LIST:
    return D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
  case RenderPrimitiveTopology::TRIANGLE_STRIP:
    return D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP;
  default:
    return D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
  }
}

D3D12_PRIMITIVE_TOPOLOGY_TYPE toTopologyType(RenderPrimitiveTopology topology)
{
  switch (topology)
  {
  case RenderPrimitiveTopology::POINT_LIST:
    return D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT;
  case RenderPrimitiveTopology::LINE_LIST:
  case RenderPrimitiveTopology::LINE_STRIP:
    return D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE;
  case RenderPrimitiveTopology::TRIANGLE_LIST:
  case RenderPrimitiveTopology::TRIANGLE_STRIP:
  case RenderPrimitiveTopology::TRIANGLE_FAN:
    return D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  default:
    return D3D12_PRIMITIVE_TOPOLOGY_TYPE_UNDEFINED;
  }
}

D3D12_STENCIL_OP toStencilOp(RenderStencilOp op)
{
  switch (op)
  {
  case RenderStencilOp::ZERO:
    return D3D12_STENCIL_OP_ZERO;
  case RenderStencilOp::REPLACE:
    return D3D12_STENCIL_OP_REPLACE;
  case RenderStencilOp::INCREMENT_AND_CLAMP:
    return D3D12_STENCIL_OP_INCR_SAT;
  case RenderStencilOp::DECREMENT_AND_CLAMP:
    return D3D12_STENCIL_OP_DECR_SAT;
  case RenderStencilOp::INVERT:
    return D3D12_STENCIL_OP_INVERT;
  case RenderStencilOp::INCREMENT_AND_WRAP:
    return D3D12_STENCIL_OP_INCR;
  case RenderStencilOp::DECREMENT_AND_WRAP:
    return D3D12_STENCIL_OP_DECR;
  default:
    return D3D12_STENCIL_OP_KEEP;
  }
}

D3D12_BLEND toBlend(RenderBlend blend)
{
  switch (blend)
  {
  case RenderBlend::ONE:
    return D3D12_BLEND_ONE;
  case RenderBlend::SRC_COLOR:
    return D3D12_BLEND_SRC_COLOR;
  case RenderBlend::INV_SRC_COLOR:
    return D3D12_BLEND_INV_SRC_COLOR;
  case RenderBlend::SRC_ALPHA:
    return D3D12_BLEND_SRC_ALPHA;
  case RenderBlend::INV_SRC_ALPHA:
    return D3D12_BLEND_INV_SRC_ALPHA;
  case RenderBlend::DEST_ALPHA:
    return D3D12_BLEND_DEST_ALPHA;
  case RenderBlend::INV_DEST_ALPHA:
    return D3D12_BLEND_INV_DEST_ALPHA;
  case RenderBlend::DEST_COLOR:
    return D3D12_BLEND_DEST_COLOR;
  case RenderBlend::INV_DEST_COLOR:
    return D3D12_BLEND_INV_DEST_COLOR;
  case RenderBlend::SRC_ALPHA_SAT:
    return D3D12_BLEND_SRC_ALPHA_SAT;
  case RenderBlend::BLEND_FACTOR:
    return D3D12_BLEND_BLEND_FACTOR;
  case RenderBlend::INV_BLEND_FACTOR:
    return D3D12_BLEND_INV_BLEND_FACTOR;
  case RenderBlend::SRC1_COLOR:
    return D3D12_BLEND_SRC1_COLOR;
  case RenderBlend::INV_SRC1_COLOR:
    return D3D12_BLEND_INV_SRC1_COLOR;
  case RenderBlend::SRC1_ALPHA:
    return D3D12_BLEND_SRC1_ALPHA;
  case RenderBlend::INV_SRC1_ALPHA:
    return D3D12_BLEND_INV_SRC1_ALPHA;
  default:
    return D3D12_BLEND_ZERO;
  }
}

D3D12_BLEND_OP toBlendOp(RenderBlendOperation op)
{
  switch (op)
  {
  case RenderBlendOperation::SUBTRACT:
    return D3D12_BLEND_OP_SUBTRACT;
  case RenderBlendOperation::REV_SUBTRACT:
    return D3D12_BLEND_OP_REV_SUBTRACT;
  case RenderBlendOperation::MIN:
    return D3D12_BLEND_OP_MIN;
  case RenderBlendOperation::MAX:
    return D3D12_BLEND_OP_MAX;
  default:
    return D3D12_BLEND_OP_ADD;
  }
}

D3D12_LOGIC_OP toLogicOp(RenderLogicOperation op)
{
  // The interface's values follow D3D12_LOGIC_OP (CLEAR 0 ... OR_INVERTED 15) shifted by one.
  const uint32_t value = uint32_t(op);
  return (value >= 1 && value <= 16) ? static_cast<D3D12_LOGIC_OP>(value - 1) : D3D12_LOGIC_OP_CLEAR;
}

static_assert(D3D12_LOGIC_OP_CLEAR == 0 && D3D12_LOGIC_OP_NOOP == 4);

} // namespace

D3D12ComputePipeline::D3D12ComputePipeline(D3D12Device* device, const RenderComputePipelineDesc& desc)
    : D3D12Pipeline(device, Type::COMPUTE)
{
  if (!ShadersAreDXIL({desc.computeShader}))
  {
    return;
  }
  D3D12_COMPUTE_PIPELINE_STATE_DESC stateDesc = {};
  stateDesc.pRootSignature = RootSignatureOf(desc.pipelineLayout);
  stateDesc.CS = Bytecode(desc.computeShader);
  if (FAILED(device->d3d->CreateComputePipelineState(&stateDesc, __uuidof(ID3D12PipelineState),
                                                     reinterpret_cast<void**>(&d3d))))
  {
    d3d = nullptr;
  }
}

D3D12ComputePipeline::~D3D12ComputePipeline()
{
  ReleaseCom(d3d);
}

void D3D12ComputePipeline::setName(const char* name)
{
  SetPipelineName(d3d, name);
}

RenderPipelineProgram D3D12ComputePipeline::getProgram(const char*) const
{
  return {0};
}

D3D12GraphicsPipeline::D3D12GraphicsPipeline(D3D12Device* device, const RenderGraphicsPipelineDesc& desc)
    : D3D12Pipeline(device, Type::GRAPHICS)
{
  topology = toTopology(desc.primitiveTopology);
  if (!ShadersAreDXIL({desc.vertexShader, desc.geometryShader, desc.pixelShader}))
  {
    return;
  }

  D3D12_GRAPHICS_PIPELINE_STATE_DESC stateDesc = {};
  stateDesc.pRootSignature = RootSignatureOf(desc.pipelineLayout);
  stateDesc.VS = Bytecode(desc.vertexShader);
  stateDesc.GS = Bytecode(desc.geometryShader);
  stateDesc.PS = Bytecode(desc.pixelShader);
  stateDesc.SampleMask = 0xFFFFFFFF;
  stateDesc.SampleDesc = {desc.multisampling.sampleCount, 0};
  const bool strip = desc.primitiveTopology == RenderPrimitiveTopology::LINE_STRIP ||
                     desc.primitiveTopology == RenderPrimitiveTopology::TRIANGLE_STRIP;
  stateDesc.IBStripCutValue =
      strip ? D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_0xFFFF : D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED;
  stateDesc.PrimitiveTopologyType = toTopologyType(desc.primitiveTopology);

  D3D12_RASTERIZER_DESC& rasterizer = stateDesc.RasterizerState;
  rasterizer.FillMode = D3D12_FILL_MODE_SOLID;
  rasterizer.DepthClipEnable = desc.depthClipEnabled;
  rasterizer.DepthBias = desc.depthBias;
  rasterizer.DepthBiasClamp = desc.depthBiasClamp;
  rasterizer.SlopeScaledDepthBias = desc.slopeScaledDepthBias;
  rasterizer.FrontCounterClockwise = desc.frontFace == RenderFrontFace::COUNTER_CLOCKWISE;
  switch (desc.cullMode)
  {
  case RenderCullMode::NONE:
    rasterizer.CullMode = D3D12_CULL_MODE_NONE;
    break;
  case RenderCullMode::FRONT:
    rasterizer.CullMode = D3D12_CULL_MODE_FRONT;
    break;
  case RenderCullMode::BACK:
    rasterizer.CullMode = D3D12_CULL_MODE_BACK;
    break;
  default:
    return;
  }

  D3D12_DEPTH_STENCIL_DESC& depthStencil = stateDesc.DepthStencilState;
  depthStencil.DepthEnable = desc.depthEnabled;
  depthStencil.DepthWriteMask = desc.depthWriteEnabled ? D3D12_DEPTH_WRITE_MASK_ALL : D3D12_DEPTH_WRITE_MASK_ZERO;
  depthStencil.DepthFunc = static_cast<D3D12_COMPARISON_FUNC>(ComparisonFuncValue(desc.depthFunction));
  depthStencil.StencilEnable = desc.stencilEnabled;
  depthStencil.StencilReadMask = UINT8(desc.stencilReadMask);
  depthStencil.StencilWriteMask = UINT8(desc.stencilWriteMask);
  const auto face = [](const RenderStencilFaceDesc& source)
  {
    D3D12_DEPTH_STENCILOP_DESC op = {};
    op.StencilFailOp = toStencilOp(source.failOp);
    op.StencilDepthFailOp = toStencilOp(source.depthFailOp);
    op.StencilPassOp = toStencilOp(source.passOp);
    op.StencilFunc = static_cast<D3D12_COMPARISON_FUNC>(ComparisonFuncValue(source.compareFunction));
    return op;
  };
  depthStencil.FrontFace = face(desc.stencilFrontFace);
  depthStencil.BackFace = face(desc.stencilBackFace);
  stencilReference = desc.stencilReference;

  stateDesc.BlendState.AlphaToCoverageEnable = desc.alphaToCoverageEnabled;
  stateDesc.BlendState.IndependentBlendEnable = FALSE;
  const uint32_t targetCount = std::min(desc.renderTargetCount, RenderGraphicsPipelineDesc::MaxRenderTargets);
  stateDesc.NumRenderTargets = targetCount;
  for (uint32_t i = 0; i < targetCount; i++)
  {
    const RenderBlendDesc& blend = desc.renderTargetBlend[i];
    stateDesc.RTVFormats[i] = toDXGI(desc.renderTargetFormat[i]);
    D3D12_RENDER_TARGET_BLEND_DESC& target = stateDesc.BlendState.RenderTarget[i];
    target.BlendEnable = blend.blendEnabled;
    target.LogicOpEnable = desc.logicOpEnabled;
    target.SrcBlend = toBlend(blend.srcBlend);
    target.DestBlend = toBlend(blend.dstBlend);
    target.BlendOp = toBlendOp(blend.blendOp);
    target.SrcBlendAlpha = toBlend(blend.srcBlendAlpha);
    target.DestBlendAlpha = toBlend(blend.dstBlendAlpha);
    target.BlendOpAlpha = toBlendOp(blend.blendOpAlpha);
    target.LogicOp = toLogicOp(desc.logicOp);
    target.RenderTargetWriteMask = blend.renderTargetWriteMask;
  }
  stateDesc.DSVFormat = toD3D12DSVFormat(desc.depthTargetFormat);

  if (desc.inputSlots != nullptr)
  {
    inputSlots.assign(desc.inputSlots, desc.inputSlots + desc.inputSlotsCount);
  }
  std::vector<D3D12_INPUT_ELEMENT_DESC> elements;
  const uint32_t elementCount = desc.inputElements != nullptr ? desc.inputElementsCount : 0;
  elements.reserve(elementCount);
  for (uint32_t i = 0; i < elementCount; i++)
  {
    const RenderInputElement& source = desc.inputElements[i];
    D3D12_INPUT_ELEMENT_DESC element = {};
    element.SemanticName = source.semanticName;
    element.SemanticIndex = source.semanticIndex;
    element.Format = toDXGI(source.format);
    element.InputSlot = source.slotIndex;
    element.AlignedByteOffset = source.alignedByteOffset;
    element.InputSlotClass = D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA;
    element.InstanceDataStepRate = 0;
    for (const RenderInputSlot& slot : inputSlots)
    {
      if (slot.index == source.slotIndex)
      {
        if (slot.classification == RenderInputSlotClassification::PER_INSTANCE_DATA)
        {
          element.InputSlotClass = D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA;
          element.InstanceDataStepRate = 1;
        }
        break;
      }
    }
    elements.push_back(element);
  }
  stateDesc.InputLayout = {elements.empty() ? nullptr : elements.data(), UINT(elements.size())};

  if (FAILED(device->d3d->CreateGraphicsPipelineState(&stateDesc, __uuidof(ID3D12PipelineState),
                                                      reinterpret_cast<void**>(&d3d))))
  {
    d3d = nullptr;
  }
}

D3D12GraphicsPipeline::~D3D12GraphicsPipeline()
{
  ReleaseCom(d3d);
}

void D3D12GraphicsPipeline::setName(const char* name)
{
  SetPipelineName(d3d, name);
}

RenderPipelineProgram D3D12GraphicsPipeline::getProgram(const char*) const
{
  return {0};
}

D3D12RaytracingPipeline::D3D12RaytracingPipeline(D3D12Device* device, const RenderRaytracingPipelineDesc& desc,
                                                 const RenderPipeline*)
    : D3D12Pipeline(device, Type::RAYTRACING), pipelineLayout(desc.pipelineLayout)
{
  ReportRaytracingUnavailable();
}

void D3D12RaytracingPipeline::setName(const char*) {}

RenderPipelineProgram D3D12RaytracingPipeline::getProgram(const char*) const
{
  return {0};
}

} // namespace easel
