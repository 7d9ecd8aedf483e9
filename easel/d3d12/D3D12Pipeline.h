/*
 * Gives every Direct3D 12 pipeline a device pointer and a Type tag, so code holding the base class
 * can tell compute, graphics and ray-tracing pipelines apart and cast to the matching subclass.
 * Compute and graphics pipelines each wrap one pipeline state object. The graphics one also keeps
 * its vertex input slots, primitive topology and stencil reference beside that object. The
 * ray-tracing pipeline instead holds a state object with its properties interface, shader
 * identifier pointers and a map from program names to programs.
 */
#pragma once

#include "easel/RenderPipeline.h"
#include "easel/d3d12/D3D12Common.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace easel
{

class D3D12Pipeline : public RenderPipeline
{
public:
  // Numbering starts at 1, so a zeroed value matches no type.
  enum class Type
  {
    COMPUTE = 1,
    GRAPHICS = 2,
    RAYTRACING = 3,
  };

  D3D12Device* device = nullptr;
  // Has no default, so it is only set through the constructor.
  Type type;

  D3D12Pipeline(D3D12Device* device, Type type) : device(device), type(type) {}
};

class D3D12ComputePipeline final : public D3D12Pipeline
{
public:
  ID3D12PipelineState* d3d = nullptr;

  D3D12ComputePipeline(D3D12Device* device, const RenderComputePipelineDesc& desc);
  ~D3D12ComputePipeline() override;
  void setName(const char* name) override;
  RenderPipelineProgram getProgram(const char* name) const override;
};

class D3D12GraphicsPipeline final : public D3D12Pipeline
{
public:
  ID3D12PipelineState* d3d = nullptr;
  std::vector<RenderInputSlot> inputSlots;
  D3D_PRIMITIVE_TOPOLOGY topology = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
  uint32_t stencilReference = 0;

  D3D12GraphicsPipeline(D3D12Device* device, const RenderGraphicsPipelineDesc& desc);
  ~D3D12GraphicsPipeline() override;
  void setName(const char* name) override;
  RenderPipelineProgram getProgram(const char* name) const override;
};

struct D3D12StateObject;
struct D3D12StateObjectProperties;

class D3D12RaytracingPipeline final : public D3D12Pipeline
{
public:
  D3D12StateObject* stateObject = nullptr;
  D3D12StateObjectProperties* stateObjectProperties = nullptr;
  std::vector<const void*> programShaderIdentifiers;
  std::unordered_map<std::string, RenderPipelineProgram> nameProgramMap;
  const RenderPipelineLayout* pipelineLayout = nullptr;

  D3D12RaytracingPipeline(D3D12Device* device, const RenderRaytracingPipelineDesc& desc,
                          const RenderPipeline* previousPipeline);
  ~D3D12RaytracingPipeline() override;
  void setName(const char* name) override;
  RenderPipelineProgram getProgram(const char* name) const override;
};

} // namespace easel
