// Specialised shaders: parsing a SPIR-V module, specialising it for one set of constants and writing the words
// (what the shader threads do per description), beside creating a pipeline from the same module on the machine's
// Vulkan device (lavapipe here) in the same run. Modules are the test fixtures with specialisation constants and
// the renderer's own raster stages: for each description of a table (the test cartridge's among them) its
// specialisation, the driver's pipeline creation from the specialised stages and the whole specialised shader,
// with the ubershader's pipeline as the anchor.
#include "easel/RenderInterface.h"
#include "kiln/shaders/RasterConstantModules.h"
#include "kiln/shaders/RasterShader.h"
#include "kiln/shaders/RasterShaderCode.h"
#include "kiln/shaders/ShaderLibrary.h"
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

using Kiln::ShaderDescription;

// Each value is an index into s_moduleFiles and is also passed as a benchmark argument, which is
// why the underlying type is int64_t, the type state.range returns.
enum Module : int64_t
{
  Compute,
  Vertex,
  Pixel,
};

// The order must follow Module: Compute picks the first file, Vertex the second and Pixel the
// third.
const char* const s_moduleFiles[] = {"ConstantsCompute.comp.spv", "ConstantsRaster.vert.spv",
                                     "ConstantsRaster.frag.spv"};

// Reads the whole fixture as bytes and reinterprets them as 32-bit words in host byte order. A
// file that cannot be opened reads as no bytes and so gives an empty vector.
std::vector<uint32_t> readModule(int64_t module)
{
  std::ifstream file(std::string(KILN_SPIRV_FIXTURES) + "/" + s_moduleFiles[module], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Integer division drops a trailing partial word, so a 10-byte file gives 2 words and only the
  // first 8 bytes are copied.
  std::vector<uint32_t> words(bytes.size() / 4);
  std::copy(bytes.begin(), bytes.begin() + std::ptrdiff_t(words.size() * 4), reinterpret_cast<char*>(words.data()));
  return words;
}

// A raster description's five words.
std::vector<Kiln::SpirvSpecConstant> constants()
{
  // The spec IDs run from 0 to 4 with one word each, the same layout descriptionConstants builds
  // from a ShaderDescription.
  return {{0, {0x00552078}}, {1, {0x00100000}}, {2, {0x0009}}, {3, {0x0004}}, {4, {0x2002000A}}};
}

// Parses one fixture and runs the optimiser with the five constants, returning the rewritten
// words. Each input copy is pushed onto a static list that is never cleared, so the buffer handed
// to parse stays allocated after this returns.
std::vector<uint32_t> specialised(int64_t module)
{
  const std::vector<uint32_t> words = readModule(module);
  static std::vector<std::vector<uint32_t>> s_keep;
  s_keep.push_back(words);
  Kiln::SpirvShader shader;
  std::vector<uint32_t> output;
  const auto list = constants();
  // parse takes a size in bytes, hence words times 4. There is no benchmark state to report
  // through here, so any failure aborts the run.
  if (!shader.parse(s_keep.back().data(), s_keep.back().size() * 4) ||
      !Kiln::SpirvOptimizer::run(shader, list.data(), uint32_t(list.size()), output, true))
  {
    std::abort();
  }
  return output;
}

// The argument selects the module. The shader and output vector are reused across iterations, so
// each timed pass includes a fresh parse and specialisation, and the word counters describe only
// the last pass.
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

// The Vulkan device shared by every benchmark in this file, with one pipeline layout for compute
// and one for raster. If the interface or device cannot be made, device stays null and the layouts
// are never created.
struct Device
{
  std::unique_ptr<easel::RenderInterface> renderInterface;
  std::unique_ptr<easel::RenderDevice> device;
  std::unique_ptr<easel::RenderPipelineLayout> computeLayout;
  std::unique_ptr<easel::RenderPipelineLayout> rasterLayout;

  // The environment is changed before the interface is created, because only then can the loader
  // and driver see it.
  Device()
  {
    // Measure pipeline creation, not a validation layer or Mesa's disk cache.
    unsetenv("VK_INSTANCE_LAYERS");
    // The last argument 1 overwrites any value already set in the environment.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    renderInterface = easel::CreateVulkanInterface();
    if (renderInterface == nullptr || (device = renderInterface->createDevice("")) == nullptr)
    {
      return;
    }
    // The compute layout has one range holding a single read-write structured buffer. The raster
    // layout has two ranges, a texture and a sampler.
    const easel::RenderDescriptorRange computeRanges[] = {
        {easel::RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 1, 0}};
    const easel::RenderDescriptorRange rasterRanges[] = {{easel::RenderDescriptorRangeType::TEXTURE, 1, 0},
                                                         {easel::RenderDescriptorRangeType::SAMPLER, 1, 1}};
    const easel::RenderDescriptorSetDesc computeSet = {computeRanges, 1};
    const easel::RenderDescriptorSetDesc rasterSet = {rasterRanges, 2};
    // One description is reused for both layouts. allowInputLayout is set only after the compute
    // layout is made, so only the raster layout gets it.
    easel::RenderPipelineLayoutDesc layout;
    layout.descriptorSetDescsCount = 1;
    layout.descriptorSetDescs = &computeSet;
    computeLayout = device->createPipelineLayout(layout);
    layout.descriptorSetDescs = &rasterSet;
    layout.allowInputLayout = true;
    rasterLayout = device->createPipelineLayout(layout);
  }

  // The shader object is created on every call and released when this returns, after the pipeline
  // has been built from it. The constants vector must stay alive during the call because the
  // description holds only its data pointer.
  std::unique_ptr<easel::RenderPipeline> computePipeline(const std::vector<uint32_t>& code,
                                                         const std::vector<easel::RenderSpecConstant>& constants)
  {
    auto shader = device->createShader(code.data(), code.size() * 4, "main", easel::RenderShaderFormat::SPIRV);
    easel::RenderComputePipelineDesc desc;
    desc.pipelineLayout = computeLayout.get();
    desc.computeShader = shader.get();
    desc.specConstants = constants.data();
    desc.specConstantsCount = uint32_t(constants.size());
    return device->createComputePipeline(desc);
  }

  // Builds a one-target pipeline from separate vertex and pixel words, plus an input layout that
  // matches the fixture's three vertex inputs.
  std::unique_ptr<easel::RenderPipeline> rasterPipeline(const std::vector<uint32_t>& vertexCode,
                                                        const std::vector<uint32_t>& pixelCode,
                                                        const std::vector<easel::RenderSpecConstant>& constants)
  {
    auto vertex =
        device->createShader(vertexCode.data(), vertexCode.size() * 4, "main", easel::RenderShaderFormat::SPIRV);
    auto pixel = device->createShader(pixelCode.data(), pixelCode.size() * 4, "main", easel::RenderShaderFormat::SPIRV);
    // The stride of 40 bytes is a 16-byte float4 position at offset 0, an 8-byte float2 texcoord
    // at offset 16, and a 16-byte float4 colour at offset 24: 24 + 16 = 40.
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
    desc.specConstants = constants.data();
    desc.specConstantsCount = uint32_t(constants.size());
    return device->createGraphicsPipeline(desc);
  }
};

// A function-local static, so the device is made on first use and then shared by the compute
// benchmarks, the raster benchmarks and RasterDevice.
Device& sharedDevice()
{
  static Device s_device;
  return s_device;
}

// With given false the vector is empty, because code already specialised by the optimiser needs no
// constants. With given true the same five IDs are passed, each with the first word of its value.
std::vector<easel::RenderSpecConstant> driverConstants(bool given)
{
  std::vector<easel::RenderSpecConstant> driver;
  if (given)
  {
    for (const Kiln::SpirvSpecConstant& constant : constants())
    {
      driver.push_back({constant.specId, constant.values[0]});
    }
  }
  return driver;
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
  // Argument 1 times the unspecialised module with constants handed to the driver. Argument 0
  // times the module the optimiser has already specialised.
  const bool driver = state.range(0) == 1;
  const std::vector<uint32_t> code = driver ? readModule(Compute) : specialised(Compute);
  // The fixture declares constants 0 to 2 only.
  std::vector<easel::RenderSpecConstant> constants = driverConstants(driver);
  // For the driver case this keeps IDs 0 to 2 and drops 3 and 4. For the specialised case the
  // vector is already empty.
  constants.resize(driver ? 3 : 0);
  for (auto _ : state)
  {
    auto pipeline = device.computePipeline(code, constants);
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
  // Unlike compute, the raster case passes all five constants to the driver.
  const std::vector<easel::RenderSpecConstant> constants = driverConstants(driver);
  for (auto _ : state)
  {
    auto pipeline = device.rasterPipeline(vertex, pixel, constants);
    benchmark::DoNotOptimize(pipeline.get());
  }
}

// Raster descriptions: a two-cycle textured draw with fog and a translucent blender, then the three the test
// cartridge's frames draw with (its shaded, fogged ground; its textured pyramid; its HUD rectangle).
const ShaderDescription s_rasterDescriptions[] = {
    {0x00272C04u, 0x1F0C93FFu, 0x0F0A4000u, 0x00100000u, 0x08020009u},
    {0xFFFE7838u, 0xFCFFFFFFu, 0xC8112078u, 0x00182CFFu, 0x2800000Cu},
    {0xFFFFF838u, 0xFC127FFFu, 0xC8112078u, 0x00182CFFu, 0x288A000Cu},
    {0xFFFCF279u, 0xFCFFFFFFu, 0x00504240u, 0x00082CFFu, 0x288A000Bu},
};

// The index is not checked. The DenseRange(0, 3) registrations stay within the table's four
// entries, and the default 0 is the description the ubershader anchor uses.
ShaderDescription rasterDescription(int64_t index = 0)
{
  return s_rasterDescriptions[index];
}

// IDs 0 to 4 take omL, omH, ccL, ccH and flags in turn, one word each.
std::vector<Kiln::SpirvSpecConstant> descriptionConstants(const ShaderDescription& d)
{
  return {{0, {d.omL}}, {1, {d.omH}}, {2, {d.ccL}}, {3, {d.ccH}}, {4, {d.flags}}};
}

// Each iteration parses every specialisation slot again, which is the cost paid once when the
// shader cache is set up.
void BM_RasterModulesParse(benchmark::State& state)
{
  Kiln::SpirvShader slots[Kiln::SpecialisationSlotCount];
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(Kiln::loadSpecialisableRasterModules(slots));
  }
}

// What a shader thread does per description before the driver: both stages specialised and written (the modules
// are parsed once, when the shader cache is set up).
void BM_RasterDescriptionSpecialise(benchmark::State& state)
{
  Kiln::SpirvShader slots[Kiln::SpecialisationSlotCount];
  Kiln::loadSpecialisableRasterModules(slots);
  const ShaderDescription d = rasterDescription(state.range(0));
  const std::vector<Kiln::SpirvSpecConstant> list = descriptionConstants(d);
  // The bit with value 8 in flags picks the smooth variant, and the same choice is made for the
  // vertex and pixel slot.
  const bool smooth = (d.flags & 8) != 0;
  std::vector<uint32_t> vertex;
  std::vector<uint32_t> pixel;
  for (auto _ : state)
  {
    // The first argument of specialisationSlot chooses the vertex slot when true and the pixel
    // slot when false. The count 5 is the size of list.
    Kiln::SpirvOptimizer::run(slots[Kiln::specialisationSlot(true, smooth, false)], list.data(), 5, vertex, true);
    Kiln::SpirvOptimizer::run(slots[Kiln::specialisationSlot(false, smooth, false)], list.data(), 5, pixel, true);
    benchmark::DoNotOptimize(pixel.data());
  }
  // Both counters describe the pixel stage: words in the parsed slot against words in the last
  // specialised output.
  state.counters["pixel_words_in"] = double(slots[Kiln::specialisationSlot(false, smooth, false)].wordCount());
  state.counters["pixel_words_out"] = double(pixel.size());
}

// Raster state built on the shared device: a shader library, the ubershader with its pipeline
// layout, and the parsed specialisable modules. uber stays null when there is no device, and the
// benchmarks test for that.
struct RasterDevice
{
  std::unique_ptr<Kiln::ShaderLibrary> library;
  std::unique_ptr<Kiln::RasterShaderUber> uber;
  Kiln::SpirvShader slots[Kiln::SpecialisationSlotCount];

  RasterDevice()
  {
    Device& shared = sharedDevice();
    if (shared.device == nullptr)
    {
      return;
    }
    // The library is set up with the shared interface and device before the ubershader, which is
    // constructed with a pointer to it.
    library = std::make_unique<Kiln::ShaderLibrary>(false, false);
    library->setupCommonShaders(shared.renderInterface.get(), shared.device.get());
    uber = std::make_unique<Kiln::RasterShaderUber>(shared.device.get(), easel::RenderShaderFormat::SPIRV,
                                                    easel::RenderMultisampling(), library.get(), 2);
    // Waits for the ubershader's pipeline creation before any timed loop can run, so that work is
    // not timed along with a benchmark.
    uber->waitForPipelineCreation();
    Kiln::loadSpecialisableRasterModules(slots);
  }
};

// Built on first use, after sharedDevice, whose device it borrows.
RasterDevice& rasterDevice()
{
  static RasterDevice s_raster;
  return s_raster;
}

// The whole specialised shader of one description: specialise, create both shaders and the pipeline.
void BM_RasterSpecialisedPipeline(benchmark::State& state)
{
  RasterDevice& raster = rasterDevice();
  if (raster.uber == nullptr)
  {
    state.SkipWithError("no Vulkan device");
    return;
  }
  for (auto _ : state)
  {
    // The shader is constructed and destroyed inside each iteration, so specialisation, shader and
    // pipeline creation and the teardown are all timed.
    Kiln::RasterShader shader(sharedDevice().device.get(), rasterDescription(state.range(0)),
                              raster.uber->pipelineLayout.get(), easel::RenderShaderFormat::SPIRV,
                              easel::RenderMultisampling(), nullptr, raster.slots);
    benchmark::DoNotOptimize(shader.pipeline.get());
  }
}

// The driver's share of one description: both specialised stages made into shaders and the pipeline created.
void BM_RasterDescriptionPipeline(benchmark::State& state)
{
  RasterDevice& raster = rasterDevice();
  if (raster.uber == nullptr)
  {
    state.SkipWithError("no Vulkan device");
    return;
  }
  // Both stages are specialised once, before the loop, so only shader creation and pipeline
  // creation are timed.
  easel::RenderDevice* device = sharedDevice().device.get();
  const ShaderDescription d = rasterDescription(state.range(0));
  const std::vector<Kiln::SpirvSpecConstant> list = descriptionConstants(d);
  const bool smooth = (d.flags & Kiln::RenderFlag::SmoothColor) != 0;
  std::vector<uint32_t> vertexWords;
  std::vector<uint32_t> pixelWords;
  Kiln::SpirvOptimizer::run(raster.slots[Kiln::specialisationSlot(true, smooth, false)], list.data(), 5, vertexWords,
                            true);
  Kiln::SpirvOptimizer::run(raster.slots[Kiln::specialisationSlot(false, smooth, false)], list.data(), 5, pixelWords,
                            true);
  for (auto _ : state)
  {
    // The specialised raster stages use the entry points VSMain and PSMain, while the fixtures
    // above use main.
    auto vertex =
        device->createShader(vertexWords.data(), vertexWords.size() * 4, "VSMain", easel::RenderShaderFormat::SPIRV);
    auto pixel =
        device->createShader(pixelWords.data(), pixelWords.size() * 4, "PSMain", easel::RenderShaderFormat::SPIRV);
    // The settings come from the description, and then the device, layout and freshly made shaders
    // are filled in.
    Kiln::RasterPipelineSettings settings = Kiln::RasterShader::pipelineSettings(d);
    settings.device = device;
    settings.pipelineLayout = raster.uber->pipelineLayout.get();
    settings.vertexShader = vertex.get();
    settings.pixelShader = pixel.get();
    auto pipeline = Kiln::RasterShader::makeRasterPipeline(settings);
    benchmark::DoNotOptimize(pipeline.get());
  }
}

// Anchor: one of the ubershader's pipelines, made from its embedded stages with the same settings.
void BM_RasterUbershaderPipeline(benchmark::State& state)
{
  RasterDevice& raster = rasterDevice();
  if (raster.uber == nullptr)
  {
    state.SkipWithError("no Vulkan device");
    return;
  }
  easel::RenderDevice* device = sharedDevice().device.get();
  // Fetches the embedded ubershader stage code for SPIR-V. It is read once, outside the loop.
  const auto code = [](Kiln::RasterShaderId id) { return rasterShaderCode(id, easel::RenderShaderFormat::SPIRV); };
  const Kiln::ShaderCode vertexCode = code(Kiln::RasterShaderId::RasterVS);
  const Kiln::ShaderCode pixelCode = code(Kiln::RasterShaderId::RasterPS);
  for (auto _ : state)
  {
    auto vertex =
        device->createShader(vertexCode.data, vertexCode.size, vertexCode.entryPoint, easel::RenderShaderFormat::SPIRV);
    auto pixel =
        device->createShader(pixelCode.data, pixelCode.size, pixelCode.entryPoint, easel::RenderShaderFormat::SPIRV);
    // The settings are those of description 0, so the ubershader anchor differs from the
    // description benchmarks only in the stage code.
    Kiln::RasterPipelineSettings settings = Kiln::RasterShader::pipelineSettings(rasterDescription());
    settings.device = device;
    settings.pipelineLayout = raster.uber->pipelineLayout.get();
    settings.vertexShader = vertex.get();
    settings.pixelShader = pixel.get();
    auto pipeline = Kiln::RasterShader::makeRasterPipeline(settings);
    benchmark::DoNotOptimize(pipeline.get());
  }
}

} // namespace

// Pipeline benchmarks report wall-clock time in milliseconds. The parse and specialise benchmarks
// use the default CPU time.
BENCHMARK(BM_RasterModulesParse)->Unit(benchmark::kMicrosecond);
// Argument: the index of the description in s_rasterDescriptions.
BENCHMARK(BM_RasterDescriptionSpecialise)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RasterDescriptionPipeline)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RasterSpecialisedPipeline)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RasterUbershaderPipeline)->Unit(benchmark::kMillisecond)->UseRealTime();
// The arguments are the Module values, so each run reads a different fixture.
BENCHMARK(BM_ParseSpecialiseWrite)->Arg(Compute)->Arg(Vertex)->Arg(Pixel);
// Argument 0 is the specialised module and argument 1 is the module with driver constants, as
// BM_ComputePipelineCreation reads them.
BENCHMARK(BM_ComputePipelineCreation)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RasterPipelineCreation)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
