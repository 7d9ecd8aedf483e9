// Specialised shaders: parsing a SPIR-V module, specialising it for one set of constants and writing the words
// (what the shader threads do per description), beside creating a pipeline from the same module on the machine's
// Vulkan device (lavapipe here) in the same run. Modules are the test fixtures with specialisation constants.
#include "easel/RenderInterface.h"
#include "kiln/shaders/SpirvOptimizer.h"
#include "kiln/shaders/SpirvShader.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{

enum Module : int64_t
{
  Compute,
  Vertex,
  Pixel,
};

const char* const s_moduleFiles[] = {"SpecCompute.comp.spv", "SpecRaster.vert.spv", "SpecRaster.frag.spv"};

std::vector<uint32_t> readModule(int64_t module)
{
  std::ifstream file(std::string(KILN_SPIRV_FIXTURES) + "/" + s_moduleFiles[module], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<uint32_t> words(bytes.size() / 4);
  std::copy(bytes.begin(), bytes.begin() + std::ptrdiff_t(words.size() * 4), reinterpret_cast<char*>(words.data()));
  return words;
}

// A raster description's five words.
std::vector<Kiln::SpirvSpecConstant> constants()
{
  return {{0, {0x00552078}}, {1, {0x00100000}}, {2, {0x0009}}, {3, {0x0004}}, {4, {0x2002000A}}};
}

std::vector<uint32_t> specialised(int64_t module)
{
  const std::vector<uint32_t> words = readModule(module);
  static std::vector<std::vector<uint32_t>> s_keep;
  s_keep.push_back(words);
  Kiln::SpirvShader shader;
  std::vector<uint32_t> output;
  const auto list = constants();
  if (!shader.parse(s_keep.back().data(), s_keep.back().size() * 4) ||
      !Kiln::SpirvOptimizer::run(shader, list.data(), uint32_t(list.size()), output, true))
  {
    std::abort();
  }
  return output;
}

void BM_ParseSpecialiseWrite(benchmark::State& state)
{
  const std::vector<uint32_t> words = readModule(state.range(0));
  const auto list = constants();
  Kiln::SpirvShader shader;
  std::vector<uint32_t> output;
  for (auto _ : state)
  {
    const bool ok = shader.parse(words.data(), words.size() * 4) &&
                    Kiln::SpirvOptimizer::run(shader, list.data(), uint32_t(list.size()), output, true);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(output.data());
  }
  state.counters["in_words"] = double(words.size());
  state.counters["out_words"] = double(output.size());
}

struct Device
{
  std::unique_ptr<easel::RenderInterface> renderInterface;
  std::unique_ptr<easel::RenderDevice> device;
  std::unique_ptr<easel::RenderPipelineLayout> computeLayout;
  std::unique_ptr<easel::RenderPipelineLayout> rasterLayout;

  Device()
  {
    // Measure pipeline creation, not a validation layer or Mesa's disk cache.
    unsetenv("VK_INSTANCE_LAYERS");
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    renderInterface = easel::CreateVulkanInterface();
    if (renderInterface == nullptr || (device = renderInterface->createDevice("")) == nullptr)
    {
      return;
    }
    const easel::RenderDescriptorRange computeRanges[] = {
        {easel::RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 1, 0}};
    const easel::RenderDescriptorRange rasterRanges[] = {{easel::RenderDescriptorRangeType::TEXTURE, 1, 0},
                                                         {easel::RenderDescriptorRangeType::SAMPLER, 1, 1}};
    const easel::RenderDescriptorSetDesc computeSet = {computeRanges, 1};
    const easel::RenderDescriptorSetDesc rasterSet = {rasterRanges, 2};
    easel::RenderPipelineLayoutDesc layout;
    layout.descriptorSetDescsCount = 1;
    layout.descriptorSetDescs = &computeSet;
    computeLayout = device->createPipelineLayout(layout);
    layout.descriptorSetDescs = &rasterSet;
    layout.allowInputLayout = true;
    rasterLayout = device->createPipelineLayout(layout);
  }

  std::unique_ptr<easel::RenderPipeline> computePipeline(const std::vector<uint32_t>& code,
                                                         const std::vector<easel::RenderSpecConstant>& spec)
  {
    auto shader = device->createShader(code.data(), code.size() * 4, "main", easel::RenderShaderFormat::SPIRV);
    easel::RenderComputePipelineDesc desc;
    desc.pipelineLayout = computeLayout.get();
    desc.computeShader = shader.get();
    desc.specConstants = spec.data();
    desc.specConstantsCount = uint32_t(spec.size());
    return device->createComputePipeline(desc);
  }

  std::unique_ptr<easel::RenderPipeline> rasterPipeline(const std::vector<uint32_t>& vertexCode,
                                                        const std::vector<uint32_t>& pixelCode,
                                                        const std::vector<easel::RenderSpecConstant>& spec)
  {
    auto vertex =
        device->createShader(vertexCode.data(), vertexCode.size() * 4, "main", easel::RenderShaderFormat::SPIRV);
    auto pixel = device->createShader(pixelCode.data(), pixelCode.size() * 4, "main", easel::RenderShaderFormat::SPIRV);
    const easel::RenderInputSlot slot = {0, 40};
    const easel::RenderInputElement elements[] = {
        {"POSITION", 0, 0, easel::RenderFormat::R32G32B32A32_FLOAT, 0, 0},
        {"TEXCOORD", 0, 1, easel::RenderFormat::R32G32_FLOAT, 0, 16},
        {"COLOR", 0, 2, easel::RenderFormat::R32G32B32A32_FLOAT, 0, 24},
    };
    easel::RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = rasterLayout.get();
    desc.vertexShader = vertex.get();
    desc.pixelShader = pixel.get();
    desc.renderTargetFormat[0] = easel::RenderFormat::R8G8B8A8_UNORM;
    desc.renderTargetCount = 1;
    desc.inputSlots = &slot;
    desc.inputSlotsCount = 1;
    desc.inputElements = elements;
    desc.inputElementsCount = 3;
    desc.specConstants = spec.data();
    desc.specConstantsCount = uint32_t(spec.size());
    return device->createGraphicsPipeline(desc);
  }
};

Device& sharedDevice()
{
  static Device s_device;
  return s_device;
}

std::vector<easel::RenderSpecConstant> driverConstants(bool given)
{
  std::vector<easel::RenderSpecConstant> spec;
  if (given)
  {
    for (const Kiln::SpirvSpecConstant& constant : constants())
    {
      spec.push_back({constant.specId, constant.values[0]});
    }
  }
  return spec;
}

// Arg 0: the module specialised by the optimiser; arg 1: the unspecialised module with the constants given to
// the driver.
void BM_ComputePipelineCreation(benchmark::State& state)
{
  Device& device = sharedDevice();
  if (device.device == nullptr)
  {
    state.SkipWithError("no Vulkan device");
    return;
  }
  const bool driver = state.range(0) == 1;
  const std::vector<uint32_t> code = driver ? readModule(Compute) : specialised(Compute);
  // The fixture declares constants 0 to 2 only.
  std::vector<easel::RenderSpecConstant> spec = driverConstants(driver);
  spec.resize(driver ? 3 : 0);
  for (auto _ : state)
  {
    auto pipeline = device.computePipeline(code, spec);
    benchmark::DoNotOptimize(pipeline.get());
  }
}

void BM_RasterPipelineCreation(benchmark::State& state)
{
  Device& device = sharedDevice();
  if (device.device == nullptr)
  {
    state.SkipWithError("no Vulkan device");
    return;
  }
  const bool driver = state.range(0) == 1;
  const std::vector<uint32_t> vertex = driver ? readModule(Vertex) : specialised(Vertex);
  const std::vector<uint32_t> pixel = driver ? readModule(Pixel) : specialised(Pixel);
  const std::vector<easel::RenderSpecConstant> spec = driverConstants(driver);
  for (auto _ : state)
  {
    auto pipeline = device.rasterPipeline(vertex, pixel, spec);
    benchmark::DoNotOptimize(pipeline.get());
  }
}

} // namespace

BENCHMARK(BM_ParseSpecialiseWrite)->Arg(Compute)->Arg(Vertex)->Arg(Pixel);
BENCHMARK(BM_ComputePipelineCreation)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RasterPipelineCreation)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
