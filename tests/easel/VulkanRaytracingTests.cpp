/*
 * Tests the ray-tracing path of the Vulkan back end on a live device and skip when the device
 * reports no ray tracing. The first test only asks the device for bottom-level build sizes and
 * inspects the geometry record it fills in. The second test follows the whole chain. It sizes and
 * builds a bottom-level structure, points a single instance at it, sizes and builds the top level,
 * then creates a ray-tracing pipeline and its shader binding table. It traces a 4 by 4 grid and
 * reads back one value per ray. Each step feeds the next through the build-info, program and
 * table-info structures the device fills in.
 */
#include "easel/RenderRaytracing.h"
#include "tests/easel/TestShaders.h"
#include "tests/easel/VulkanTestFixture.h"

#include <cstdint>
#include <cstring>

namespace easel::test
{
namespace
{

using VulkanRaytracingTest = VulkanTest;

TEST_F(VulkanRaytracingTest, SizingOfMeshesInstancesAndTables)
{
  if (!device().getCapabilities().raytracing)
  {
    GTEST_SKIP() << "the device offers no ray tracing";
  }
  // Twenty-one floats make seven xyz vertices, which is why vertexCount is 7 and vertexStride is
  // 12 bytes below.
  const float vertices[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1};
  auto vertexBuffer =
      buffer(sizeof(vertices), RenderHeapType::UPLOAD, RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT, vertices);
  RenderBottomLevelASMesh mesh;
  mesh.vertexBuffer = {vertexBuffer.get(), 0};
  mesh.vertexFormat = RenderFormat::R32G32B32_FLOAT;
  mesh.vertexCount = 7;
  mesh.vertexStride = 12;
  RenderBottomLevelASBuildInfo info;
  device().setBottomLevelASBuildInfo(info, &mesh, 1, true, false);
  EXPECT_EQ(info.geometryCount, 1u);
  EXPECT_EQ(info.primitiveCount, 2u) << "7 vertices without indices make 2 triangles";
  // The build data holds one geometry record, which the next line reads back as a
  // VkAccelerationStructureGeometryKHR to check the fields the device derived.
  EXPECT_EQ(info.buildData.size(), 96u);
  const auto* geometry = reinterpret_cast<const VkAccelerationStructureGeometryKHR*>(info.buildData.data());
  EXPECT_EQ(geometry->geometry.triangles.indexType, VK_INDEX_TYPE_NONE_KHR);
  // maxVertex is the highest vertex index, 7 - 1 = 6, and it holds with no index buffer as well.
  EXPECT_EQ(geometry->geometry.triangles.maxVertex, 6u);
  EXPECT_GT(info.accelerationStructureSize, 0u);
  // Both sizes come out as multiples of 256, so buffers made straight from them need no further
  // rounding.
  EXPECT_EQ(info.accelerationStructureSize % 256, 0u);
  EXPECT_EQ(info.scratchSize % 256, 0u);
}

TEST_F(VulkanRaytracingTest, RaysHitATriangleThroughBuiltStructures)
{
  if (!device().getCapabilities().raytracing)
  {
    GTEST_SKIP() << "the device offers no ray tracing";
  }
  // One ray per cell of a 4 by 4 grid, so 16 rays and 16 results.
  constexpr uint32_t size = 4;
  // Hits where x + y < -0.1: pixels (i, j) with i + j <= 2.
  const float vertices[] = {-1.0f, -1.0f, 0.0f, 0.9f, -1.0f, 0.0f, -1.0f, 0.9f, 0.0f};
  const uint16_t indices[] = {0, 1, 2};
  auto vertexBuffer =
      buffer(sizeof(vertices), RenderHeapType::UPLOAD, RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT, vertices);
  auto indexBuffer =
      buffer(sizeof(indices), RenderHeapType::UPLOAD, RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT, indices);

  RenderBottomLevelASMesh mesh;
  mesh.indexBuffer = {indexBuffer.get(), 0};
  mesh.vertexBuffer = {vertexBuffer.get(), 0};
  // R16_UINT matches the uint16_t index array above, and indexCount 3 gives one triangle.
  mesh.indexFormat = RenderFormat::R16_UINT;
  mesh.vertexFormat = RenderFormat::R32G32B32_FLOAT;
  mesh.indexCount = 3;
  mesh.vertexCount = 3;
  mesh.vertexStride = 12;
  mesh.isOpaque = true;
  RenderBottomLevelASBuildInfo bottomInfo;
  device().setBottomLevelASBuildInfo(bottomInfo, &mesh, 1, false, true);
  // The acceleration-structure buffer and the scratch buffer are sized straight from the build
  // info, and each uses the flag for its role.
  auto bottomBuffer =
      buffer(bottomInfo.accelerationStructureSize, RenderHeapType::DEFAULT, RenderBufferFlag::ACCELERATION_STRUCTURE);
  auto bottomScratch =
      buffer(bottomInfo.scratchSize, RenderHeapType::DEFAULT, RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH);
  RenderAccelerationStructureDesc bottomDesc;
  bottomDesc.type = RenderAccelerationStructureType::BOTTOM_LEVEL;
  bottomDesc.buffer = {bottomBuffer.get(), 0};
  bottomDesc.size = bottomInfo.accelerationStructureSize;
  auto bottom = device().createAccelerationStructure(bottomDesc);

  RenderTopLevelASInstance instance;
  // The instance names the same buffer and offset as bottomDesc. That is where the top-level build
  // finds the bottom-level structure.
  instance.bottomLevelAS = {bottomBuffer.get(), 0};
  instance.instanceMask = 0xFF;
  RenderTopLevelASBuildInfo topInfo;
  device().setTopLevelASBuildInfo(topInfo, &instance, 1, false, true);
  // One instance record is 64 bytes, the size of a VkAccelerationStructureInstanceKHR. The record
  // is uploaded unchanged as the instances input of the top-level build.
  ASSERT_EQ(topInfo.instancesBufferData.size(), 64u);
  auto instances = buffer(64, RenderHeapType::UPLOAD, RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT,
                          topInfo.instancesBufferData.data());
  auto topBuffer =
      buffer(topInfo.accelerationStructureSize, RenderHeapType::DEFAULT, RenderBufferFlag::ACCELERATION_STRUCTURE);
  auto topScratch =
      buffer(topInfo.scratchSize, RenderHeapType::DEFAULT, RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH);
  RenderAccelerationStructureDesc topDesc;
  topDesc.type = RenderAccelerationStructureType::TOP_LEVEL;
  topDesc.buffer = {topBuffer.get(), 0};
  topDesc.size = topInfo.accelerationStructureSize;
  auto top = device().createAccelerationStructure(topDesc);

  // Binding 0 holds the top-level structure and binding 1 holds the hit buffer.
  // setAccelerationStructure(0, …) and setBuffer(1, …) below must use the same slots.
  const RenderDescriptorRange ranges[] = {
      {RenderDescriptorRangeType::ACCELERATION_STRUCTURE, 1, 0, nullptr},
      {RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 1, 1, nullptr},
  };
  RenderDescriptorSetDesc setDesc;
  setDesc.descriptorRanges = ranges;
  setDesc.descriptorRangesCount = 2;
  RenderPipelineLayoutDesc layoutDesc;
  layoutDesc.descriptorSetDescs = &setDesc;
  layoutDesc.descriptorSetDescsCount = 1;
  auto layout = device().createPipelineLayout(layoutDesc);
  auto rayGen = shader(s_trace_rgen);
  auto miss = shader(s_trace_rmiss);
  auto closestHit = shader(s_trace_rchit);
  // Each library exports its shader's "main" under a new name, and getProgram looks programs up by
  // these names and by the hit-group name.
  const RenderRaytracingPipelineLibrarySymbol rayGenSymbols[] = {
      {"main", RenderRaytracingPipelineLibrarySymbolType::RAYGEN, "RayGen", nullptr, 0}};
  const RenderRaytracingPipelineLibrarySymbol missSymbols[] = {
      {"main", RenderRaytracingPipelineLibrarySymbolType::MISS, "Miss", nullptr, 0}};
  const RenderRaytracingPipelineLibrarySymbol hitSymbols[] = {
      {"main", RenderRaytracingPipelineLibrarySymbolType::CLOSEST_HIT, "ClosestHit", nullptr, 0}};
  const RenderRaytracingPipelineLibrary libraries[] = {
      {rayGen.get(), rayGenSymbols, 1}, {miss.get(), missSymbols, 1}, {closestHit.get(), hitSymbols, 1}};
  // The hit group uses only the exported "ClosestHit" symbol, and its two remaining entries stay
  // null.
  const RenderRaytracingPipelineHitGroup hitGroup = {"HitGroup", "ClosestHit", nullptr, nullptr};
  RenderRaytracingPipelineDesc pipelineDesc;
  pipelineDesc.libraries = libraries;
  pipelineDesc.librariesCount = 3;
  pipelineDesc.hitGroups = &hitGroup;
  pipelineDesc.hitGroupsCount = 1;
  pipelineDesc.pipelineLayout = layout.get();
  pipelineDesc.maxRecursionDepth = 1;
  auto pipeline = device().createRaytracingPipeline(pipelineDesc);
  // Program indices follow declaration order: the three libraries first, then the hit group.
  EXPECT_EQ(pipeline->getProgram("RayGen").programIndex, 0u);
  EXPECT_EQ(pipeline->getProgram("Miss").programIndex, 1u);
  EXPECT_EQ(pipeline->getProgram("HitGroup").programIndex, 2u);

  const RenderPipelineProgram rayGenProgram = pipeline->getProgram("RayGen");
  const RenderPipelineProgram missProgram = pipeline->getProgram("Miss");
  const RenderPipelineProgram hitProgram = pipeline->getProgram("HitGroup");
  RenderShaderBindingGroups groups;
  groups.rayGen = {&rayGenProgram, 1};
  groups.miss = {&missProgram, 1};
  groups.hitGroup = {&hitProgram, 1};
  RenderShaderBindingTableInfo tableInfo;
  // The table info is built from the three single-entry groups. With no callable group, its
  // callable range has size 0, and the whole table is padded to a multiple of 256.
  device().setShaderBindingTableInfo(tableInfo, groups, pipeline.get(), nullptr);
  ASSERT_FALSE(tableInfo.tableBufferData.empty());
  EXPECT_EQ(tableInfo.tableBufferData.size() % 256, 0u);
  EXPECT_EQ(tableInfo.groups.callable.size, 0u);
  auto table = buffer(tableInfo.tableBufferData.size(), RenderHeapType::UPLOAD, RenderBufferFlag::SHADER_BINDING_TABLE,
                      tableInfo.tableBufferData.data());

  // Four bytes per ray: 4 * 4 * 4 = 64 bytes, read back as uint32_t.
  auto hits =
      buffer(size * size * 4, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS);
  auto readback = buffer(size * size * 4, RenderHeapType::READBACK, RenderBufferFlag::NONE);
  auto set = device().createDescriptorSet(setDesc);
  set->setAccelerationStructure(0, top.get());
  set->setBuffer(1, hits.get());

  run(*m_queue,
      [&](RenderCommandList& list)
      {
        // The order matters. The top-level build reads the finished bottom level, so a barrier
        // separates them. A second barrier makes the top level readable and the hit buffer
        // writable before the trace, and a third makes the hits readable for the copy.
        list.buildBottomLevelAS(bottom.get(), {bottomScratch.get(), 0}, bottomInfo);
        const RenderBufferBarrier afterBottom = {bottomBuffer.get(), RenderBufferAccess::READ};
        list.barriers(RenderBarrierStage::COMPUTE, &afterBottom, 1, nullptr, 0);
        list.buildTopLevelAS(top.get(), {topScratch.get(), 0}, {instances.get(), 0}, topInfo);
        const RenderBufferBarrier afterTop[] = {{topBuffer.get(), RenderBufferAccess::READ},
                                                {hits.get(), RenderBufferAccess::WRITE}};
        list.barriers(RenderBarrierStage::COMPUTE, afterTop, 2, nullptr, 0);
        list.setPipeline(pipeline.get());
        list.setRaytracingPipelineLayout(layout.get());
        list.setRaytracingDescriptorSet(set.get(), 0);
        list.traceRays(size, size, 1, {table.get(), 0}, tableInfo.groups);
        const RenderBufferBarrier toCopy = {hits.get(), RenderBufferAccess::READ};
        list.barriers(RenderBarrierStage::COPY, &toCopy, 1, nullptr, 0);
        list.copyBuffer(readback.get(), hits.get());
      });
  const auto* result = static_cast<const uint32_t*>(readback->map());
  for (uint32_t j = 0; j < size; j++)
  {
    for (uint32_t i = 0; i < size; i++)
    {
      // Cells with i + j <= 2 lie inside the triangle and expect 2. For example, (2, 0) is a hit
      // and (2, 1) is not. Every other cell expects 1.
      EXPECT_EQ(result[j * size + i], i + j <= 2 ? 2u : 1u) << "ray " << i << ", " << j;
    }
  }
}

} // namespace
} // namespace easel::test
