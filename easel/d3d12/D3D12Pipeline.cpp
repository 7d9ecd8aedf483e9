/*
 * Builds Direct3D 12 compute, graphics and raytracing pipelines from the interface's descriptions.
 * Anonymous helpers check that shaders are DXIL, fetch bytecode and root signatures, and translate
 * the interface's enums, falling back to a fixed value for anything unknown. Each constructor
 * gives up before creating its object when a shader is not DXIL or a value is unsupported, and
 * sets the object to null when creation fails. The raytracing constructor assembles subobjects
 * that point into local arrays, creates or extends a state object, and maps each directly called
 * name to a shader identifier index that getProgram looks up.
 */
#include "easel/d3d12/D3D12Pipeline.h"

#include "easel/ResourceEncodings.h"
#include "easel/d3d12/D3D12DescriptorSet.h"
#include "easel/d3d12/D3D12Device.h"
#include "easel/d3d12/D3D12Raytracing.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace easel
{

namespace
{

// Pipelines run DXIL only; SPIR-V or empty shaders leave the pipeline without a state object.
bool ShadersAreDXIL(std::initializer_list<const RenderShader*> shaders)
{
  // Null entries are allowed as absent stages; one non-DXIL shader fails the whole list and prints
  // a single message.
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

// A missing stage becomes empty bytecode, which D3D12 treats as no shader for that stage.
D3D12_SHADER_BYTECODE Bytecode(const RenderShader* shader)
{
  return shader != nullptr ? static_cast<const D3D12Shader*>(shader)->bytecode() : D3D12_SHADER_BYTECODE{nullptr, 0};
}

// A null layout gives a null root signature.
ID3D12RootSignature* RootSignatureOf(const RenderPipelineLayout* layout)
{
  return layout != nullptr ? static_cast<const D3D12PipelineLayout*>(layout)->rootSignature : nullptr;
}

void SetPipelineName(ID3D12Object* object, const char* name)
{
  if (object != nullptr)
  {
    // The name is converted from UTF-8 to UTF-16 for SetName.
    object->SetName(Utf8ToUtf16(name).c_str());
  }
}

// Unlisted topologies, TRIANGLE_FAN among them, give UNDEFINED.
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

// Groups topologies into the point, line and triangle types the pipeline state needs; unknown
// values give UNDEFINED.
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

// KEEP is the fallback for any unlisted value; the clamp forms map to D3D12's saturating ops, the
// wrap forms to its plain increment and decrement.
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

// Unlisted factors give ZERO.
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

// Unlisted operations give ADD.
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
  // Example: value 1 gives 0 (CLEAR), 5 gives 4 (NOOP) and 16 gives 15, while 0 or anything above
  // 16 falls back to CLEAR.
  return (value >= 1 && value <= 16) ? static_cast<D3D12_LOGIC_OP>(value - 1) : D3D12_LOGIC_OP_CLEAR;
}

// Anchors the shift above at two points of the D3D12 enum.
static_assert(D3D12_LOGIC_OP_CLEAR == 0 && D3D12_LOGIC_OP_NOOP == 4);

} // namespace

// A non-DXIL shader returns before any state object is made; a failed creation sets d3d to null.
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

// Compute pipelines have no named programs, so every name gives program 0.
RenderPipelineProgram D3D12ComputePipeline::getProgram(const char*) const
{
  return {0};
}

D3D12GraphicsPipeline::D3D12GraphicsPipeline(D3D12Device* device, const RenderGraphicsPipelineDesc& desc)
    : D3D12Pipeline(device, Type::GRAPHICS)
{
  // Topology is stored before the DXIL check, so it is set even when no state object is made.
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
  // Every sample is enabled, with quality 0 at the requested sample count.
  stateDesc.SampleMask = 0xFFFFFFFF;
  stateDesc.SampleDesc = {desc.multisampling.sampleCount, 0};
  const bool strip = desc.primitiveTopology == RenderPrimitiveTopology::LINE_STRIP ||
                     desc.primitiveTopology == RenderPrimitiveTopology::TRIANGLE_STRIP;
  // Strip cuts at index 0xFFFF apply only to strip topologies; list topologies disable the cut
  // value.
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
  // An unknown cull mode abandons the pipeline before any state object is made.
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
  // The value from ComparisonFuncValue is cast straight to D3D12_COMPARISON_FUNC, so it has to
  // follow that enum's numbering.
  depthStencil.DepthFunc = static_cast<D3D12_COMPARISON_FUNC>(ComparisonFuncValue(desc.depthFunction));
  depthStencil.StencilEnable = desc.stencilEnabled;
  depthStencil.StencilReadMask = UINT8(desc.stencilReadMask);
  depthStencil.StencilWriteMask = UINT8(desc.stencilWriteMask);
  // Builds the stencil ops of one face; the front and back faces use the same translation.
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
  // With independent blending off, D3D12 reads only RenderTarget[0], so the first target's blend
  // settings apply to every target.
  stateDesc.BlendState.IndependentBlendEnable = FALSE;
  // Counts above MaxRenderTargets are clamped, so at most that many formats and blend states are
  // read from the description.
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
    // The single logic op is written to every target and takes effect where logicOpEnabled is set.
    target.LogicOp = toLogicOp(desc.logicOp);
    target.RenderTargetWriteMask = blend.renderTargetWriteMask;
  }
  stateDesc.DSVFormat = toD3D12DSVFormat(desc.depthTargetFormat);

  if (desc.inputSlots != nullptr)
  {
    // Slots are copied into inputSlots before the element loop reads them; a null array leaves the
    // member empty.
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
    // Elements default to per-vertex data. The first slot with a matching index decides, and a
    // per-instance slot steps once per instance (rate 1); an element whose slot index has no entry
    // stays per-vertex.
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
  // An empty layout is passed as a null pointer with count 0.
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
                                                 const RenderPipeline* previousPipeline)
    : D3D12Pipeline(device, Type::RAYTRACING), pipelineLayout(desc.pipelineLayout)
{
  // Without raytracing support the constructor reports this and returns before building anything.
  if (!device->capabilities.raytracing)
  {
    ReportRaytracingUnavailable();
    return;
  }
  // A null array counts as empty whatever its count says.
  const uint32_t libraryCount = desc.libraries != nullptr ? desc.librariesCount : 0;
  const uint32_t hitGroupCount = desc.hitGroups != nullptr ? desc.hitGroupsCount : 0;
  for (uint32_t l = 0; l < libraryCount; l++)
  {
    if (!ShadersAreDXIL({desc.libraries[l].shader}))
    {
      return;
    }
  }

  // Every array below is sized before pointers into it are taken.
  std::vector<std::wstring> names;
  // Upper bound on the strings keep stores: four per hit group and two per library symbol, so 2
  // hit groups and 3 symbols give 14. Reserving it stops names from reallocating, which would move
  // the strings whose c_str pointers the descriptors hold.
  size_t nameCount = hitGroupCount * 4;
  for (uint32_t l = 0; l < libraryCount; l++)
  {
    nameCount += size_t(desc.libraries[l].symbolsCount) * 2;
  }
  names.reserve(nameCount);
  // Returns null for a null name, otherwise a pointer into the stored UTF-16 copy.
  const auto keep = [&names](const char* text) -> LPCWSTR
  {
    if (text == nullptr)
    {
      return nullptr;
    }
    names.push_back(Utf8ToUtf16(text));
    return names.back().c_str();
  };

  std::set<std::wstring> exportSet;
  std::vector<LPCWSTR> symbolNames;
  std::vector<std::vector<D3D12ExportDesc>> exports(libraryCount);
  std::vector<D3D12DxilLibraryDesc> libraries(libraryCount);
  std::vector<D3D12HitGroupDesc> hitGroups(hitGroupCount);
  std::vector<D3D12StateSubobject> subobjects;
  // Room for one subobject per library and per hit group plus the eight fixed ones added after
  // them; the associations store &subobjects.back(), which a reallocation would leave dangling.
  subobjects.reserve(libraryCount + hitGroupCount + 8);

  for (uint32_t l = 0; l < libraryCount; l++)
  {
    const RenderRaytracingPipelineLibrary& library = desc.libraries[l];
    const uint32_t symbolCount = library.symbols != nullptr ? library.symbolsCount : 0;
    exports[l].resize(symbolCount);
    for (uint32_t i = 0; i < symbolCount; i++)
    {
      const RenderRaytracingPipelineLibrarySymbol& symbol = library.symbols[i];
      // A symbol is exported under its exportName if one is given, otherwise under its import
      // name.
      const char* pipelineName = symbol.exportName != nullptr ? symbol.exportName : symbol.importName;
      const LPCWSTR name = keep(pipelineName);
      exports[l][i] = {name, keep(symbol.importName), 0};
      // exportSet gathers every exported name (null as an empty string), sorted and without
      // duplicates; symbolNames keeps them in order with duplicates for the local root signature.
      exportSet.insert(name != nullptr ? name : L"");
      symbolNames.push_back(name);
    }
    // A library with no symbols passes no export list.
    libraries[l] = {Bytecode(library.shader), symbolCount, symbolCount > 0 ? exports[l].data() : nullptr};
    subobjects.push_back({D3D12_SUBOBJECT_DXIL_LIBRARY, &libraries[l]});
  }
  for (uint32_t h = 0; h < hitGroupCount; h++)
  {
    const RenderRaytracingPipelineHitGroup& group = desc.hitGroups[h];
    hitGroups[h] = {keep(group.hitGroupName), 0, keep(group.anyHitName), keep(group.closestHitName),
                    keep(group.intersectionName)};
    subobjects.push_back({D3D12_SUBOBJECT_HIT_GROUP, &hitGroups[h]});
    // The hit group's name is added and its member shaders are then removed, so the set ends up
    // with the names called directly. Example: exports raygen, miss and chit plus group hg with
    // closest-hit chit leave {hg, miss, raygen}.
    if (hitGroups[h].HitGroupExport != nullptr)
    {
      exportSet.insert(hitGroups[h].HitGroupExport);
    }
    for (LPCWSTR member :
         {hitGroups[h].ClosestHitShaderImport, hitGroups[h].AnyHitShaderImport, hitGroups[h].IntersectionShaderImport})
    {
      if (member != nullptr)
      {
        exportSet.erase(member);
      }
    }
  }

  // The payload and attribute limits apply to every name left in exportSet.
  const D3D12RaytracingShaderConfig shaderConfig = {desc.maxPayloadSize, desc.maxAttributeSize};
  subobjects.push_back({D3D12_SUBOBJECT_RAYTRACING_SHADER_CONFIG, &shaderConfig});
  std::vector<LPCWSTR> exportNames;
  exportNames.reserve(exportSet.size());
  for (const std::wstring& name : exportSet)
  {
    exportNames.push_back(name.c_str());
  }
  // Points at the shader config, the last subobject pushed so far.
  const D3D12SubobjectToExportsAssociation shaderConfigAssociation = {
      &subobjects.back(), UINT(exportNames.size()), exportNames.empty() ? nullptr : exportNames.data()};
  subobjects.push_back({D3D12_SUBOBJECT_SUBOBJECT_TO_EXPORTS_ASSOCIATION, &shaderConfigAssociation});

  // The description's layout becomes the local root signature of every library symbol, hit-group
  // members included.
  const D3D12RootSignatureSubobject localRootSignature = {RootSignatureOf(desc.pipelineLayout)};
  subobjects.push_back({D3D12_SUBOBJECT_LOCAL_ROOT_SIGNATURE, &localRootSignature});
  const D3D12SubobjectToExportsAssociation localRootAssociation = {&subobjects.back(), UINT(symbolNames.size()),
                                                                   symbolNames.empty() ? nullptr : symbolNames.data()};
  subobjects.push_back({D3D12_SUBOBJECT_SUBOBJECT_TO_EXPORTS_ASSOCIATION, &localRootAssociation});

  // Root signatures from the device's rtDummy layouts, with no association of their own.
  const D3D12RootSignatureSubobject globalDefault = {RootSignatureOf(device->rtDummyGlobalPipelineLayout.get())};
  subobjects.push_back({D3D12_SUBOBJECT_GLOBAL_ROOT_SIGNATURE, &globalDefault});
  const D3D12RootSignatureSubobject localDefault = {RootSignatureOf(device->rtDummyLocalPipelineLayout.get())};
  subobjects.push_back({D3D12_SUBOBJECT_LOCAL_ROOT_SIGNATURE, &localDefault});
  const D3D12StateObjectConfig stateConfig = {desc.stateUpdateEnabled ? 0x4u : 0x0u};
  subobjects.push_back({D3D12_SUBOBJECT_STATE_OBJECT_CONFIG, &stateConfig});
  const D3D12RaytracingPipelineConfig pipelineConfig = {desc.maxRecursionDepth};
  subobjects.push_back({D3D12_SUBOBJECT_RAYTRACING_PIPELINE_CONFIG, &pipelineConfig});

  const D3D12StateObjectDesc stateDesc = {3, UINT(subobjects.size()), subobjects.data()};
  auto* rtDevice = static_cast<D3D12RaytracingDevice*>(device->d3d);
  const auto* previous = static_cast<const D3D12RaytracingPipeline*>(previousPipeline);
  HRESULT result;
  // A previous pipeline is extended only when updates are enabled; otherwise, or without one, a
  // new state object is made and previousPipeline is ignored.
  if (previous != nullptr && desc.stateUpdateEnabled)
  {
    result = rtDevice->AddToStateObject(&stateDesc, previous->stateObject, IID_D3D12StateObject,
                                        reinterpret_cast<void**>(&stateObject));
    if (FAILED(result))
    {
      PrintD3D12Failure("AddToStateObject", result);
      stateObject = nullptr;
      return;
    }
  }
  else
  {
    result = rtDevice->CreateStateObject(&stateDesc, IID_D3D12StateObject, reinterpret_cast<void**>(&stateObject));
    if (FAILED(result))
    {
      PrintD3D12Failure("CreateStateObject", result);
      stateObject = nullptr;
      return;
    }
  }
  // The properties interface supplies the shader identifiers read below.
  result =
      stateObject->QueryInterface(IID_D3D12StateObjectProperties, reinterpret_cast<void**>(&stateObjectProperties));
  if (FAILED(result))
  {
    PrintD3D12Failure("QueryInterface", result);
    stateObjectProperties = nullptr;
    return;
  }
  // Program indices follow exportSet's sorted order: with {hg, miss, raygen}, hg is 0, miss 1 and
  // raygen 2, and programShaderIdentifiers[i] holds the identifier for index i.
  for (const std::wstring& name : exportSet)
  {
    nameProgramMap[Utf16ToUtf8(name.c_str())] = {uint32_t(programShaderIdentifiers.size())};
    programShaderIdentifiers.push_back(stateObjectProperties->GetShaderIdentifier(name.c_str()));
  }
}

D3D12RaytracingPipeline::~D3D12RaytracingPipeline()
{
  // The properties are released before the state object they were queried from.
  ReleaseCom(stateObjectProperties);
  ReleaseCom(stateObject);
}

void D3D12RaytracingPipeline::setName(const char* name)
{
  SetPipelineName(stateObject, name);
}

RenderPipelineProgram D3D12RaytracingPipeline::getProgram(const char* name) const
{
  // A null name is looked up as the empty string; unknown names give a default-constructed
  // program.
  const auto found = nameProgramMap.find(name != nullptr ? name : "");
  return found != nameProgramMap.end() ? found->second : RenderPipelineProgram{};
}

} // namespace easel
