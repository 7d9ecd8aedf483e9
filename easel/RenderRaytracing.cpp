/*
 * Shared ray-tracing helpers: turning buffer references into device addresses, counting triangles,
 * packing 64-byte instance records and laying out the shader binding table.
 */
#include "easel/RenderRaytracing.h"

#include <cstring>

namespace easel
{

uint64_t RenderBufferAddress(const RenderBufferReference& reference)
{
  // A null ref gives 0 and ignores the offset. Otherwise the offset is added to the buffer's
  // address, for example 0x10000 + 256 = 0x10100.
  return reference.ref != nullptr ? reference.ref->getDeviceAddress() + reference.offset : 0;
}

uint32_t RenderBottomLevelASPrimitiveCount(const RenderBottomLevelASMesh& mesh)
{
  // Integer division drops any leftover index or vertex that does not complete a triangle.
  return (mesh.indexBuffer.ref != nullptr ? mesh.indexCount : mesh.vertexCount) / 3;
}

void WriteRenderTopLevelASInstance(uint8_t* record, const RenderTopLevelASInstance& instance,
                                   uint64_t bottomLevelAddress)
{
  std::memcpy(record, instance.transform, sizeof(instance.transform));
  // For example, ID 5 and mask 0xFF pack to 0xFF000005.
  const uint32_t idAndMask = (instance.instanceID & 0xFFFFFFu) | (instance.instanceMask << 24);
  const uint32_t hitAndFlags = (instance.instanceContributionToHitGroupIndex & 0xFFFFFFu) | (instance.flags << 24);
  // The 12 transform floats fill bytes 0 to 47, so the packed words follow at 48 and 52 and the
  // address at 56, ending at 64.
  std::memcpy(record + 48, &idAndMask, sizeof(idAndMask));
  std::memcpy(record + 52, &hitAndFlags, sizeof(hitAndFlags));
  std::memcpy(record + 56, &bottomLevelAddress, sizeof(bottomLevelAddress));
}

void WriteRenderTopLevelASInstances(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                                    uint32_t instanceCount)
{
  // Sized first so that each record is written into storage that already exists; 3 instances give
  // 192 bytes.
  buildInfo.instancesBufferData.resize(size_t(instanceCount) * RenderTopLevelASInstanceSize);
  for (uint32_t i = 0; i < instanceCount; i++)
  {
    WriteRenderTopLevelASInstance(buildInfo.instancesBufferData.data() + size_t(i) * RenderTopLevelASInstanceSize,
                                  instances[i], RenderBufferAddress(instances[i].bottomLevelAS));
  }
}

void LayoutRenderShaderBindingTable(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups& groups,
                                    uint32_t recordStride)
{
  const RenderShaderBindingGroup* const source[] = {&groups.rayGen, &groups.miss, &groups.hitGroup, &groups.callable};
  RenderShaderBindingGroupInfo* const target[] = {&tableInfo.groups.rayGen, &tableInfo.groups.miss,
                                                  &tableInfo.groups.hitGroup, &tableInfo.groups.callable};
  uint64_t total = 0;
  for (size_t i = 0; i < 4; i++)
  {
    RenderShaderBindingGroupInfo& info = *target[i];
    info = {};
    // An empty group keeps the zeroed info and adds nothing to total.
    if (source[i]->pipelineProgramsCount > 0)
    {
      info.offset = total;
      info.stride = recordStride;
      info.size = uint64_t(recordStride) * source[i]->pipelineProgramsCount;
      total += info.size;
    }
  }
  tableInfo.tableBufferData.clear();
  // For example, with stride 64 and 1, 2, 3 and 0 programs, the offsets are 0, 64 and 192 and the
  // total is 384, which rounds up to 512 bytes of zeros.
  tableInfo.tableBufferData.resize(AlignUp(total, 256), 0);
}

} // namespace easel
