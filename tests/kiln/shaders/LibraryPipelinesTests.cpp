/*
 * Builds every pipeline of ShaderLibrary on a Vulkan device, for both HDR settings, and checks
 * which ones exist after setup at one sample and at four. commonEntries and multisamplingEntries
 * list the library's pipelines so that expectCreated can check each pipeline with its layout. A
 * four-sample setup replaces multisampling pipelines and adds the MS-only ones; a later one-sample
 * setup keeps those. A death test limits memory in a child process so that no thread can start,
 * and expects every pipeline to be made on the calling thread with an exact warning.
 */
#include "kiln/shaders/LibraryDescriptorSets.h"
#include "kiln/shaders/RasterShader.h"
#include "tests/kiln/shaders/ComputeHarness.h"
#include "tests/support/memory_limit.h"

#include <algorithm>
#include <pthread.h>

namespace Kiln::test
{
namespace
{

using namespace easel;

class LibraryPipelines : public easel::test::VulkanTest
{
};

// Pipelines that must exist after both setups, at any sample count.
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

// Pipelines that must exist at one sample and at four. The checks on fbChangesDrawColor and
// visualization show that a change of sample count rebuilds them.
std::vector<const LibraryPipeline*> multisamplingEntries(const ShaderLibrary& l)
{
  return {&l.fbChangesDrawColor, &l.fbChangesDrawDepth, &l.rtCopyDepthToColor, &l.rtCopyColorToDepth,
          &l.postProcess,        &l.visualization,      &l.rspVertexTestZ,     &l.rspVertexTestZMS};
}

// Checks each entry's pipeline and layout; the index in the message gives the failing entry's
// place in the list.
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
  // The four-sample part runs only if both the colour format and the depth format support four
  // samples.
  const bool fourSamples =
      (device().getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM) &
       device().getSampleCountsSupported(RenderFormat::D32_FLOAT) & RenderSampleCounts::COUNT_4) != 0;
  for (bool hdr : {false, true})
  {
    SCOPED_TRACE(hdr);
    ShaderLibrary library(hdr, false);
    library.setupCommonShaders(m_interface.get(), m_device.get());
    RenderMultisampling multisampling;
    // A default RenderMultisampling acts as one sample, as the null MS pipelines below show.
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
    // Addresses from the one-sample setup, used to show that the four-sample setup replaced these
    // pipelines.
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

// No room for a thread's stack under a memory limit (each new thread asks for 1 GiB, the limit leaves 512 MiB): the
// library's pipelines and the ubershader's are all made on the calling thread, which says so.
TEST_F(LibraryPipelines, WithoutRoomForThreadsEveryPipelineIsMadeOnTheCallingThread)
{
  if (vesk::test::kSanitizerRuntime)
    GTEST_SKIP() << vesk::test::kSanitizerSkip;
  // The threadsafe style re-runs the test binary for the death statement, so the thread defaults
  // and the memory limit set in made hold only in that child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto made = [this]
  {
    pthread_attr_t attributes;
    // Threads created without attributes will ask for a 1 GiB stack, while the address space is
    // then limited to 512 MiB, so no new thread's stack fits.
    pthread_getattr_default_np(&attributes);
    pthread_attr_setstacksize(&attributes, size_t{1} << 30);
    pthread_setattr_default_np(&attributes);
    vesk::test::limit_address_space(512u << 20);
    ShaderLibrary library(false, false);
    library.setupCommonShaders(m_interface.get(), m_device.get());
    RenderMultisampling multisampling;
    library.setupMultisamplingShaders(m_interface.get(), m_device.get(), multisampling);
    // The last argument asks for 4 threads, the count the expected warning names.
    RasterShaderUber ubershader(m_device.get(), RenderShaderFormat::SPIRV, multisampling, &library, 4);
    std::vector<const LibraryPipeline*> entries = commonEntries(library);
    const std::vector<const LibraryPipeline*> more = multisamplingEntries(library);
    entries.insert(entries.end(), more.begin(), more.end());
    // True only if the ubershader started no threads, every listed library pipeline exists, and
    // its first 8 pipelines exist.
    return ubershader.pipelineThreads.empty() &&
           std::all_of(entries.begin(), entries.end(),
                       [](const LibraryPipeline* entry) { return entry->pipeline != nullptr; }) &&
           std::all_of(std::begin(ubershader.pipelines), std::begin(ubershader.pipelines) + 8,
                       [](const std::unique_ptr<RenderPipeline>& pipeline) { return pipeline != nullptr; });
  };
  // _Exit ends the child at once with the lambda's result as its exit code, without running
  // destructors. The expected stderr is a regex with brackets and parentheses escaped, and it
  // includes the system's text for a failed thread start.
  EXPECT_EXIT(std::_Exit(made() ? 0 : 1), ::testing::ExitedWithCode(0),
              "\\[vesk\\] going on with 0 of 4 threads \"Kiln Ubershader\": cannot start more \\(Resource "
              "temporarily unavailable\\); a limit on the program's memory \\(such as ulimit -v\\) may be too low\n");
}

} // namespace
} // namespace Kiln::test
