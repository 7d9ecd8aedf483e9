#include "kiln/shaders/LibraryDescriptorSets.h"
#include "tests/kiln/shaders/ComputeHarness.h"

namespace Kiln::test
{
namespace
{

using namespace easel;

class LibraryPipelines : public easel::test::VulkanTest
{
};

std::vector<const LibraryPipeline*> commonEntries(const ShaderLibrary& l)
{
  return {&l.bicubic,
          &l.boxFilter,
          &l.compose,
          &l.fbChangesClear,
          &l.fbChangesDecodeCompare,
          &l.fbChangesDecode,
          &l.fbReinterpret,
          &l.fbWriteColor,
          &l.fbWriteDepth,
          &l.fbWriteDepthMS,
          &l.textureFilter,
          &l.histogramAverage,
          &l.histogramClear,
          &l.histogramSet,
          &l.idle,
          &l.luminanceHistogram,
          &l.rspModify,
          &l.rspProcess,
          &l.rspSmoothNormal,
          &l.rspWorld,
          &l.textureDecode,
          &l.textureCopy,
          &l.videoInterfaceLinear,
          &l.videoInterfaceNearest,
          &l.videoInterfacePixelScaling};
}

std::vector<const LibraryPipeline*> multisamplingEntries(const ShaderLibrary& l)
{
  return {&l.fbChangesDrawColor, &l.fbChangesDrawDepth, &l.rtCopyDepthToColor, &l.rtCopyColorToDepth,
          &l.postProcess,        &l.visualization,      &l.rspVertexTestZ,     &l.rspVertexTestZMS};
}

void expectCreated(const std::vector<const LibraryPipeline*>& entries)
{
  for (size_t i = 0; i < entries.size(); i++)
  {
    EXPECT_NE(entries[i]->pipeline, nullptr) << "entry " << i;
    EXPECT_NE(entries[i]->pipelineLayout, nullptr) << "entry " << i;
  }
}

TEST_F(LibraryPipelines, EveryPipelineIsCreatedWithoutMessages)
{
  const bool fourSamples =
      (device().getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM) &
       device().getSampleCountsSupported(RenderFormat::D32_FLOAT) & RenderSampleCounts::COUNT_4) != 0;
  for (bool hdr : {false, true})
  {
    SCOPED_TRACE(hdr);
    ShaderLibrary library(hdr, false);
    library.setupCommonShaders(m_interface.get(), m_device.get());
    RenderMultisampling multisampling;
    library.setupMultisamplingShaders(m_interface.get(), m_device.get(), multisampling);
    expectCreated(commonEntries(library));
    expectCreated(multisamplingEntries(library));
    // One sample: the programs with a sample count compiled in are not made.
    EXPECT_EQ(library.rtCopyColorToDepthMS.pipeline, nullptr);
    EXPECT_EQ(library.rtCopyDepthToColorMS.pipeline, nullptr);
    EXPECT_EQ(library.textureResolve.pipeline, nullptr);
    // The library's own sets take their fixed samplers from its clamp samplers.
    const easel::RenderSampler* nearestClamp = library.nearestSamplers[SamplerSet::ClampClamp];
    const easel::RenderSampler* linearClamp = library.linearSamplers[SamplerSet::ClampClamp];
    EXPECT_EQ(BicubicDescriptorSet(library, nullptr).ranges()[2].immutableSampler[0], nearestClamp);
    EXPECT_EQ(TextureFilterDescriptorSet(library, nullptr).ranges()[2].immutableSampler[0], nearestClamp);
    EXPECT_EQ(ComposeDescriptorSet(library, nullptr).ranges()[0].immutableSampler[0], linearClamp);
    EXPECT_EQ(PostProcessDescriptorSet(library, nullptr).ranges()[4].immutableSampler[0], linearClamp);
    for (uint32_t i = 0; i < SamplerSet::Count; i++)
    {
      EXPECT_NE(library.linearSamplers.samplers[i], nullptr);
      EXPECT_NE(library.nearestSamplers.samplers[i], nullptr);
    }
    if (!fourSamples)
    {
      continue;
    }
    const RenderPipeline* singleDraw = library.fbChangesDrawColor.pipeline.get();
    const RenderPipeline* singleVisualization = library.visualization.pipeline.get();
    multisampling.sampleCount = 4;
    library.setupMultisamplingShaders(m_interface.get(), m_device.get(), multisampling);
    expectCreated(multisamplingEntries(library));
    expectCreated({&library.rtCopyColorToDepthMS, &library.rtCopyDepthToColorMS, &library.textureResolve});
    EXPECT_NE(library.fbChangesDrawColor.pipeline.get(), singleDraw);
    EXPECT_NE(library.visualization.pipeline.get(), singleVisualization);
    // Back to one sample: the 4-sample programs stay.
    const RenderPipeline* resolve = library.textureResolve.pipeline.get();
    multisampling.sampleCount = 1;
    library.setupMultisamplingShaders(m_interface.get(), m_device.get(), multisampling);
    EXPECT_EQ(library.textureResolve.pipeline.get(), resolve);
  }
}

} // namespace
} // namespace Kiln::test
