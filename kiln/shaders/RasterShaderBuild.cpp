// The specialised raster shader: a raster pipeline whose description words are built into its code.
#include "kiln/shaders/RasterConstantModules.h"
#include "kiln/shaders/RasterShader.h"
#include "kiln/shaders/SpirvOptimizer.h"
#include "kiln/shaders/SpirvShader.h"

#include <vector>

namespace Kiln
{

namespace
{

// Reused by the thread's next shader, so specialising allocates only when a buffer must grow.
thread_local std::vector<SpirvSpecConstant> s_constants;
// Shared by each RasterShader built on this thread, so the next build on the thread overwrites the
// specialised words.
thread_local std::vector<uint32_t> s_vertexWords;
thread_local std::vector<uint32_t> s_pixelWords;

// Returns bits first to first + count - 1 of word, with count kept below 32 so the mask shift
// stays defined. For example, bits(3u << 20, 20, 2) is 3.
uint32_t bits(uint32_t word, uint32_t first, uint32_t count)
{
  return (word >> first) & ((1u << count) - 1);
}

// Whether one blender cycle reads memory: P or M selects the memory colour with a weight that is not zero.
bool cycleReadsMemory(uint32_t p, uint32_t a, uint32_t m, uint32_t b)
{
  // For example, p = 1, a = 3, m = 1, b = 0 gives true through the second term only.
  return (p == 1 && a != 3) || (m == 1 && b != 3);
}

} // namespace

RasterPipelineSettings RasterShader::pipelineSettings(const ShaderDescription& description)
{
  constexpr uint32_t OneCycle = 0;
  constexpr uint32_t TwoCycle = 1;
  constexpr uint32_t Copy = 2;
  const uint32_t omL = description.omL;
  const uint32_t cycleType = bits(description.omH, 20, 2);
  RasterPipelineSettings settings;
  // Copy mode leaves cull, depth and colour blend false, while the fields set after this block are
  // set for every cycle type.
  if (cycleType != Copy)
  {
    settings.cullFront = bits(description.flags, 2, 1) != 0;
    // Bits 10 and 11 equal to 3 turn depth test off even when bit 4 is set.
    settings.depthTest = bits(omL, 4, 1) != 0 && bits(omL, 10, 2) != 3;
    settings.depthWrite = bits(omL, 5, 1) != 0;
    const bool forceBlend = bits(omL, 14, 1) != 0;
    const bool firstReads = cycleReadsMemory(bits(omL, 30, 2), bits(omL, 26, 2), bits(omL, 22, 2), bits(omL, 18, 2));
    const bool secondReads = cycleReadsMemory(bits(omL, 28, 2), bits(omL, 24, 2), bits(omL, 20, 2), bits(omL, 16, 2));
    // Only two-cycle mode qualifies: with force blend it blends when the second cycle reads
    // memory, otherwise when bits 28 and 29 are 1.
    const bool secondBlends = cycleType == TwoCycle && (forceBlend ? secondReads : bits(omL, 28, 2) == 1);
    bool firstBlends = false;
    // Cycle type 3 skips this block, so only colour on coverage can make such a draw blend.
    if (cycleType == OneCycle || cycleType == TwoCycle)
    {
      // With force blend or in two-cycle mode, the test is whether the first cycle reads memory;
      // otherwise it blends when bits 30 and 31 equal 1.
      firstBlends = (forceBlend || cycleType == TwoCycle) ? firstReads : bits(omL, 30, 2) == 1;
    }
    // Colour on coverage keeps memory's colour where a coverage times alpha leaves the pixel partly covered.
    const bool colorOnCoverage = bits(omL, 7, 1) != 0 && bits(omL, 12, 1) != 0;
    settings.colorBlend = secondBlends || firstBlends || colorOnCoverage;
  }
  settings.alphaAccumulate = accumulatesCoverage(omL, description.omH);
  settings.depthClipOff = bits(description.flags, 1, 1) != 0;
  settings.highColorFormat = bits(description.flags, 29, 1) != 0;
  return settings;
}

bool RasterShader::accumulatesCoverage(uint32_t omL, uint32_t omH)
{
  constexpr uint32_t Copy = 2;
  const uint32_t destination = bits(omL, 8, 2);
  const bool clampTimesAlpha = destination == 0 && bits(omL, 12, 1) != 0;
  // Destination 1 or 3 always accumulates, 0 only with bit 12 set, and 2 never does; copy mode
  // never accumulates.
  return bits(omH, 20, 2) != Copy && (destination == 1 || destination == 3 || clampTimesAlpha);
}

bool RasterShader::readsTargetCoverage(uint32_t omL, uint32_t omH)
{
  constexpr uint32_t Copy = 2;
  const uint32_t destination = bits(omL, 8, 2);
  const bool partial = bits(omL, 12, 1) != 0;
  const bool colorOnCoverage = bits(omL, 7, 1) != 0;
  // Cycle type 3 fails as well, since it is not below Copy. For example, destination 3 with bit 12
  // set and bit 7 clear gives false.
  return bits(omH, 20, 2) < Copy && partial && (destination <= 1 || colorOnCoverage);
}

RasterShader::RasterShader(easel::RenderDevice* device, const ShaderDescription& description,
                           const easel::RenderPipelineLayout* pipelineLayout, easel::RenderShaderFormat shaderFormat,
                           const easel::RenderMultisampling& multisampling, ShaderCompiler* shaderCompiler,
                           const SpirvShader* spirvShaders)
    : description(description), device(device)
{
  // Direct3D 12 compiles generated text against embedded DXIL libraries, which this build does not carry.
  (void)shaderCompiler;
  // Any other format leaves pipeline null and readsTarget false.
  if (shaderFormat != easel::RenderShaderFormat::SPIRV)
  {
    return;
  }
  // Filled once per thread, and entry i must hold spec id i, because later builds only overwrite
  // the values by index.
  if (s_constants.empty())
  {
    for (uint32_t specId = 0; specId < 5; specId++)
    {
      s_constants.push_back({specId, {0}});
    }
  }
  s_constants[0].values[0] = description.omL;
  s_constants[1].values[0] = description.omH;
  s_constants[2].values[0] = description.ccL;
  s_constants[3].values[0] = description.ccH;
  s_constants[4].values[0] = description.flags;

  const bool smooth = (description.flags & (1u << 3)) != 0;
  const bool multisampled = multisampling.sampleCount >= 2;
  // Computed before the modules are chosen, because it selects the pixel module.
  readsTarget =
      colorTargetRead(device, multisampling.sampleCount) && readsTargetCoverage(description.omL, description.omH);
  const SpirvShader& vertexModule = spirvShaders[specialisationSlot(true, smooth, multisampled)];
  const SpirvShader& pixelModule = spirvShaders[specialisationSlot(false, smooth, multisampled, readsTarget)];
  // If either specialisation fails, the constructor returns with pipeline still null.
  if (!SpirvOptimizer::run(vertexModule, s_constants.data(), uint32_t(s_constants.size()), s_vertexWords, true) ||
      !SpirvOptimizer::run(pixelModule, s_constants.data(), uint32_t(s_constants.size()), s_pixelWords, true))
  {
    return;
  }
  // Sizes are passed in bytes, four per word.
  const auto vertexShader =
      device->createShader(s_vertexWords.data(), s_vertexWords.size() * 4, "VSMain", easel::RenderShaderFormat::SPIRV);
  const auto pixelShader =
      device->createShader(s_pixelWords.data(), s_pixelWords.size() * 4, "PSMain", easel::RenderShaderFormat::SPIRV);
  if (vertexShader == nullptr || pixelShader == nullptr)
  {
    return;
  }
  RasterPipelineSettings settings = pipelineSettings(description);
  settings.device = device;
  settings.pipelineLayout = pipelineLayout;
  settings.vertexShader = vertexShader.get();
  settings.pixelShader = pixelShader.get();
  settings.readsTarget = readsTarget;
  settings.multisampling = multisampling;
  // Depends only on the device and sample count, so the pipeline matches the draw framebuffers
  // even when readsTarget is false.
  settings.colorAttachmentRead = colorTargetRead(device, multisampling.sampleCount);
  // The shader objects are locals, released after makeRasterPipeline returns.
  pipeline = makeRasterPipeline(settings);
}

RasterShader::~RasterShader() = default;

} // namespace Kiln
