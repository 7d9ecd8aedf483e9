#pragma once

#include "easel/RenderDevice.h"

#include <cstdint>

// Ray-tracing preparation that both back ends share: build flags, instance records and table layout.
namespace easel
{

constexpr uint64_t AlignUp(uint64_t value, uint64_t alignment)
{
  return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

// The prefer-fast-build (8) and prefer-fast-trace (4) bits, equal in both APIs.
constexpr uint32_t RenderASBuildFlags(bool preferFastBuild, bool preferFastTrace)
{
  return (preferFastBuild ? 8u : 0u) | (preferFastTrace ? 4u : 0u);
}

// Device address of a buffer reference; 0 when it names no buffer.
uint64_t RenderBufferAddress(const RenderBufferReference& reference);

// Stores the scratch and structure sizes the API reported, each rounded up to 256 bytes.
template <typename BuildInfo>
void SetRenderASBuildSizes(BuildInfo& buildInfo, uint64_t scratchSize, uint64_t structureSize)
{
  buildInfo.scratchSize = AlignUp(scratchSize, 256);
  buildInfo.accelerationStructureSize = AlignUp(structureSize, 256);
}

// Triangles of a mesh: from its indices when it has an index buffer, else from its vertices.
uint32_t RenderBottomLevelASPrimitiveCount(const RenderBottomLevelASMesh& mesh);

constexpr uint32_t RenderTopLevelASInstanceSize = 64;

// Writes the 64-byte API instance record of an instance whose bottom level lives at bottomLevelAddress.
void WriteRenderTopLevelASInstance(uint8_t* record, const RenderTopLevelASInstance& instance,
                                   uint64_t bottomLevelAddress);

// Fills the build info's instance buffer data with one record per instance.
void WriteRenderTopLevelASInstances(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                                    uint32_t instanceCount);

// Lays the groups out in the order rayGen, miss, hitGroup, callable with records of recordStride bytes and
// resizes the table to a zero-filled multiple of 256 bytes (keeping its storage).
void LayoutRenderShaderBindingTable(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups& groups,
                                    uint32_t recordStride);

} // namespace easel
