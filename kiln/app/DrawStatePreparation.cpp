/*
 * Compiles the pipelines one logged draw state needs on a new device, ahead of the renderer's own
 * use. prepare parses the line, creates a render interface and device, then branches on the
 * state's kind. Library states set up the shader library and run every fixed pipeline once through
 * runLibraryOnce. Ubershader states build the one variant chosen by the slot's bits, and
 * specialised states build a RasterShader from embedded SPIR-V; either is then drawn once by
 * drawOnce. Both runners record into one RenderWorker list and wait for it, so every resource they
 * make outlives the GPU work. keptList, readLines, compilesLong and codeKey locate, list, classify
 * and key state lines.
 */
#include "kiln/app/PreparedRenderer.h"
#include "kiln/base/RenderWorker.h"
#include "kiln/base/RendererDescriptorSets.h"
#include "kiln/frame/DrawStateList.h"
#include "kiln/frame/DrawStateLog.h"
#include "kiln/frame/FramebufferRenderer.h"
#include "kiln/frame/ShaderCache.h"
#include "kiln/public/DrawStates.h"
#include "kiln/shaders/RasterShader.h"
#include "kiln/shaders/RasterShaderCode.h"
#include "kiln/shaders/ShaderLibrary.h"

#include <algorithm>
#include <cstring>
#include <xxhash.h>

namespace Kiln::DrawStates
{
namespace
{
using easel::RenderTextureLayout;

// Room for the frame parameters, a record of each structured buffer, the pair parameters and three vertices.
constexpr uint64_t BufferSize = 4096;

// Makes a 1x1 2D texture with the given format, flags and multisampling; one pixel is all a draw
// that shades nothing needs.
std::unique_ptr<easel::RenderTexture> makeTexture(easel::RenderDevice* device, easel::RenderFormat format,
                                                  uint32_t flags, const easel::RenderMultisampling& multisampling)
{
  easel::RenderTextureDesc desc;
  desc.dimension = easel::RenderTextureDimension::TEXTURE_2D;
  desc.width = 1;
  desc.height = 1;
  desc.multisampling = multisampling;
  desc.format = format;
  desc.flags = flags;
  return device->createTexture(desc);
}

// Makes a 2D view in the given format, for binding a texture into a descriptor set.
std::unique_ptr<easel::RenderTextureView> makeView(easel::RenderTexture* texture, easel::RenderFormat format)
{
  easel::RenderTextureViewDesc viewDesc;
  viewDesc.format = format;
  viewDesc.dimension = easel::RenderTextureViewDimension::TEXTURE_2D;
  return texture->createTextureView(viewDesc);
}

// One draw of a raster pipeline into a 1x1 target of its format with valid, zeroed sets: the three vertices fall
// on one point, so the triangle covers no pixel, but the driver compiles everything the draw uses.
void drawOnce(easel::RenderDevice* device, const ShaderLibrary& library, const easel::RenderPipelineLayout* layout,
              const easel::RenderPipeline* pipeline, const easel::RenderMultisampling& multisampling)
{
  const easel::RenderFormat colorFormat = library.colorFormat();
  // The depth format runLibraryOnce also uses for its depth targets.
  const easel::RenderFormat depthFormat = easel::RenderFormat::D32_FLOAT;
  const auto colorTarget = makeTexture(device, colorFormat, easel::RenderTextureFlag::RENDER_TARGET, multisampling);
  const auto depthTarget = makeTexture(device, depthFormat, easel::RenderTextureFlag::DEPTH_TARGET, multisampling);
  const easel::RenderTexture* color = colorTarget.get();
  easel::RenderFramebufferDesc framebufferDesc;
  framebufferDesc.colorAttachments = &color;
  framebufferDesc.colorAttachmentsCount = 1;
  framebufferDesc.depthAttachment = depthTarget.get();
  // As the renderer's draw framebuffers, so the pipeline is used with the render pass it will meet.
  framebufferDesc.colorAttachmentRead = RasterShader::colorTargetRead(device, multisampling.sampleCount);
  // The colour target uses GENERAL when the pipeline also reads it, since set 4 below binds it
  // with that layout while it is attached; otherwise it uses COLOR_WRITE.
  const RenderTextureLayout colorLayout =
      framebufferDesc.colorAttachmentRead ? RenderTextureLayout::GENERAL : RenderTextureLayout::COLOR_WRITE;
  const auto framebuffer = device->createFramebuffer(framebufferDesc);
  // The images the pair's set reads, as the framebuffer renderer makes them.
  const auto colorImage = makeTexture(device, colorFormat, easel::RenderTextureFlag::RENDER_TARGET, multisampling);
  const auto colorImageView = makeView(colorImage.get(), colorFormat);
  const auto depthImage = makeTexture(device, depthFormat, easel::RenderTextureFlag::DEPTH_TARGET, multisampling);
  const auto depthImageView = makeView(depthImage.get(), depthFormat);

  // One upload buffer stands in for every buffer the draw reads: constants, structured records and
  // vertex input, hence all three flags.
  easel::RenderBufferDesc bufferDesc;
  bufferDesc.size = BufferSize;
  bufferDesc.heapType = easel::RenderHeapType::UPLOAD;
  bufferDesc.flags =
      easel::RenderBufferFlag::CONSTANT | easel::RenderBufferFlag::STORAGE | easel::RenderBufferFlag::VERTEX;
  const auto buffer = device->createBuffer(bufferDesc);
  // Zeroing gives every read a defined value of zero; if map returns null, this step is skipped.
  if (void* mapped = buffer->map(); mapped != nullptr)
  {
    std::memset(mapped, 0, BufferSize);
    buffer->unmap();
  }

  CommonDescriptorSet commonSet(library.linearSamplers, library.nearestSamplers, device->getCapabilities().raytracing,
                                device);
  easel::RenderDescriptorSet* common = commonSet.get();
  common->setBuffer(commonSet.frParams, buffer.get(), sizeof(FrameParams));
  // Every structured view starts at offset 0 of the same 4096 bytes with its own stride; at stride
  // 64, for example, that is 64 records.
  const std::pair<uint32_t, uint32_t> structured[] = {{commonSet.instanceRenderIndices, sizeof(RenderIndices)},
                                                      {commonSet.instanceRDPParams, 128},
                                                      {commonSet.rdpTiles, 64},
                                                      {commonSet.gpuTiles, 52},
                                                      {commonSet.dynamicRenderParams, 20}};
  for (const auto& [index, stride] : structured)
  {
    const easel::RenderBufferStructuredView view = {stride, 0};
    common->setBuffer(index, buffer.get(), 0, &view);
  }
  // The texture ranges are bound partially: this draw reads no texture.
  TextureArrayDescriptorSet textureArraySet(device, 1);
  FramebufferPairDescriptorSet pairSet(device);
  easel::RenderDescriptorSet* pair = pairSet.get();
  // The pair parameters take the first 5 floats of the same zeroed buffer.
  pair->setBuffer(pairSet.fbParams, buffer.get(), 5 * sizeof(float));
  pair->setTexture(pairSet.colorImage, colorImage.get(), RenderTextureLayout::SHADER_READ, colorImageView.get());
  pair->setTexture(pairSet.gBackgroundDepth, depthImage.get(), RenderTextureLayout::DEPTH_READ, depthImageView.get());

  RenderWorker worker(device, "Draw State", easel::RenderCommandListType::DIRECT);
  easel::RenderCommandList* list = worker.commandList.get();
  list->begin();
  // Moves the targets into their write layouts and the pair's images into the read layouts that
  // set 3 binds them with.
  const easel::RenderTextureBarrier barriers[] = {
      {colorTarget.get(), colorLayout},
      {depthTarget.get(), RenderTextureLayout::DEPTH_WRITE},
      {colorImage.get(), RenderTextureLayout::SHADER_READ},
      {depthImage.get(), RenderTextureLayout::DEPTH_READ},
  };
  list->barriers(easel::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, uint32_t(std::size(barriers)));
  list->setFramebuffer(framebuffer.get());
  list->setGraphicsPipelineLayout(layout);
  // Sets 0 to 3 follow the layout's order: common, the texture array set in both slots 1 and 2,
  // then the pair.
  list->setGraphicsDescriptorSet(common, 0);
  list->setGraphicsDescriptorSet(textureArraySet.get(), 1);
  list->setGraphicsDescriptorSet(textureArraySet.get(), 2);
  list->setGraphicsDescriptorSet(pair, 3);
  // As the renderer binds it for every draw into a readable framebuffer.
  std::unique_ptr<easel::RenderTextureView> colorTargetView;
  std::unique_ptr<TargetColorDescriptorSet> targetColorSet;
  // Set 4 exists only when the target is readable, matching the layout the pipeline was built for.
  if (framebufferDesc.colorAttachmentRead)
  {
    colorTargetView = makeView(colorTarget.get(), colorFormat);
    targetColorSet = std::make_unique<TargetColorDescriptorSet>(device);
    targetColorSet->get()->setTexture(targetColorSet->gTargetColor, colorTarget.get(), RenderTextureLayout::GENERAL,
                                      colorTargetView.get());
    list->setGraphicsDescriptorSet(targetColorSet->get(), 4);
  }
  // Viewport and scissor cover the single pixel; no pixel is drawn only because the triangle has
  // no area.
  const easel::RenderViewport viewport = {0.0f, 0.0f, 1.0f, 1.0f};
  const easel::RenderRect scissor = {0, 0, 1, 1};
  list->setViewports(&viewport);
  list->setScissors(&scissor);
  list->setPipeline(pipeline);
  // A zero screen scale puts the three vertices on one point.
  RasterParams params;
  params.screenScale[0] = 0.0f;
  params.screenScale[1] = 0.0f;
  list->setGraphicsPushConstants(0, &params, 0, sizeof(params));
  // Each vertex input slot reads from the start of the zeroed buffer across all 4096 bytes.
  const easel::RenderVertexBufferView views[RasterShader::InputSlotCount] = {
      {buffer.get(), uint32_t(BufferSize)}, {buffer.get(), uint32_t(BufferSize)}, {buffer.get(), uint32_t(BufferSize)}};
  list->setVertexBuffers(0, views, RasterShader::InputSlotCount, RasterShader::vertexInputSlots,
                         RasterShader::InputSlotCount);
  // Draws 3 vertices and 1 instance: exactly one degenerate triangle.
  list->drawInstanced(3, 1, 0, 0);
  list->end();
  // The wait is required because every texture, buffer and set above is destroyed on return, so
  // the GPU must finish first.
  worker.execute();
  worker.wait();
}

// Every descriptor of the set written: empty, or a stand-in sampler. The last range of a boundless set is left as it
// is: its descriptors need not be written.
void fillWithEmptyDescriptors(DescriptorSetBuilder& set, const easel::RenderSampler* sampler)
{
  const std::vector<easel::RenderDescriptorRange>& ranges = set.ranges();
  // Ranges lie back to back, so a range begins at the sum of the earlier counts; counts of 2 and 3
  // give indices 0 to 1, then 2 to 4.
  uint32_t first = 0;
  for (size_t r = 0; r < ranges.size(); r++)
  {
    const easel::RenderDescriptorRange& range = ranges[r];
    const bool boundless = set.desc().lastRangeIsBoundless && r + 1 == ranges.size();
    // Ranges with an immutable sampler, and a boundless last range, write nothing, but the loop's
    // condition still lets first advance past them.
    for (uint32_t i = 0; range.immutableSampler == nullptr && !boundless && i < range.count; i++)
    {
      if (range.type == easel::RenderDescriptorRangeType::SAMPLER)
      {
        set.get()->setSampler(first + i, sampler);
      }
      else
      {
        set.get()->setEmpty(first + i);
      }
    }
    // Advancing for skipped ranges too keeps the indices of later ranges correct.
    first += range.count;
  }
}

// Each fixed pipeline once with nothing to do, its sets (of empty descriptors) and push constants (zeros) bound:
// compute pipelines dispatch no group, then graphics pipelines draw into 1x1 targets of the formats they were made
// for with an empty scissor. The driver compiles each as it would for the renderer's first use of it.
void runLibraryOnce(easel::RenderDevice* device, ShaderLibrary& library)
{
  // 256 zero bytes are shared by every push-constant write; larger push sizes are cut down to
  // this.
  const uint8_t zeros[256] = {};
  // A default sampler fills every sampler slot that is not immutable.
  const std::unique_ptr<easel::RenderSampler> sampler = device->createSampler(easel::RenderSamplerDesc{});
  // Targets and framebuffers are kept in these vectors until after the wait, since the recorded
  // commands use them.
  std::vector<std::unique_ptr<easel::RenderTexture>> targets;
  std::vector<std::unique_ptr<easel::RenderFramebuffer>> framebuffers;
  RenderWorker worker(device, "Draw State", easel::RenderCommandListType::DIRECT);
  easel::RenderCommandList* list = worker.commandList.get();
  list->begin();
  // Two passes over the library: compute first, then graphics. A pipeline counts as compute when
  // its colorFormat is UNKNOWN.
  for (const bool compute : {true, false})
  {
    for (LibraryPipeline* entry : library.entries())
    {
      // Skips entries without a pipeline and entries of the other pass's kind.
      if (entry->pipeline == nullptr || (entry->colorFormat == easel::RenderFormat::UNKNOWN) != compute)
      {
        continue;
      }
      for (const std::unique_ptr<DescriptorSetBuilder>& set : entry->sets)
      {
        // Each of the entry's sets is created and fully written before it is bound.
        set->create(device);
        fillWithEmptyDescriptors(*set, sampler.get());
      }
      // A push size of 300 sends 256 zero bytes; a size of 0 sends none.
      const uint32_t pushSize = std::min<uint32_t>(entry->pushConstantSize, sizeof zeros);
      if (compute)
      {
        list->setComputePipelineLayout(entry->pipelineLayout.get());
        list->setPipeline(entry->pipeline.get());
        for (uint32_t i = 0; i < entry->sets.size(); i++)
        {
          list->setComputeDescriptorSet(entry->sets[i]->get(), i);
        }
        if (pushSize != 0)
        {
          list->setComputePushConstants(0, zeros, 0, pushSize);
        }
        // A dispatch of zero groups binds everything but runs no invocation.
        list->dispatch(0, 0, 0);
        continue;
      }
      easel::RenderMultisampling multisampling;
      // The target's sample count matches what the pipeline was made for.
      multisampling.sampleCount = entry->sampleCount;
      targets.push_back(
          makeTexture(device, entry->colorFormat, easel::RenderTextureFlag::RENDER_TARGET, multisampling));
      const easel::RenderTexture* color = targets.back().get();
      easel::RenderFramebufferDesc framebufferDesc;
      framebufferDesc.colorAttachments = &color;
      framebufferDesc.colorAttachmentsCount = 1;
      std::vector<easel::RenderTextureBarrier> barriers = {{targets.back().get(), RenderTextureLayout::COLOR_WRITE}};
      // A depth target is attached only for entries that declare one.
      if (entry->depthTarget)
      {
        targets.push_back(
            makeTexture(device, easel::RenderFormat::D32_FLOAT, easel::RenderTextureFlag::DEPTH_TARGET, multisampling));
        framebufferDesc.depthAttachment = targets.back().get();
        barriers.push_back({targets.back().get(), RenderTextureLayout::DEPTH_WRITE});
      }
      framebuffers.push_back(device->createFramebuffer(framebufferDesc));
      list->barriers(easel::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
      list->setFramebuffer(framebuffers.back().get());
      list->setGraphicsPipelineLayout(entry->pipelineLayout.get());
      list->setPipeline(entry->pipeline.get());
      for (uint32_t i = 0; i < entry->sets.size(); i++)
      {
        list->setGraphicsDescriptorSet(entry->sets[i]->get(), i);
      }
      if (pushSize != 0)
      {
        list->setGraphicsPushConstants(0, zeros, 0, pushSize);
      }
      const easel::RenderViewport viewport = {0.0f, 0.0f, 1.0f, 1.0f};
      // The empty scissor discards every fragment, whatever vertices the pipeline produces.
      const easel::RenderRect scissor = {0, 0, 0, 0};
      list->setViewports(&viewport);
      list->setScissors(&scissor);
      // Draws 3 vertices with no vertex buffer bound.
      list->drawInstanced(3, 1, 0, 0);
    }
  }
  list->end();
  // All pipelines go out in one submission, which is waited on before the targets are freed.
  worker.execute();
  worker.wait();
}

} // namespace

// An empty data folder returns empty rather than a bare file name that would resolve against the
// working directory.
std::filesystem::path keptList(const std::filesystem::path& dataFolder)
{
  return dataFolder.empty() ? dataFolder : dataFolder / DrawStateLog::ListFileName;
}

// Each state from the list is printed again with formatDrawState, so every line comes back in that
// function's text form.
std::vector<std::string> readLines(const std::filesystem::path& path)
{
  std::vector<std::string> lines;
  for (const DrawState& state : readDrawStateList(path))
  {
    lines.push_back(formatDrawState(state));
  }
  return lines;
}

// True for any parsed state that is not Specialised; false for a line that does not parse.
bool compilesLong(std::string_view line)
{
  const std::optional<DrawState> state = parseDrawState(line);
  return state && state->kind != DrawStateKind::Specialised;
}

// Hashes the code of every raster shader id, SPIR-V first and then DXIL, in id order, and skips
// ids without code; a change to any of these bytes changes the key.
uint64_t codeKey()
{
  XXH3_state_t* hashState = XXH3_createState();
  XXH3_64bits_reset(hashState);
  for (const easel::RenderShaderFormat format : {easel::RenderShaderFormat::SPIRV, easel::RenderShaderFormat::DXIL})
  {
    for (uint32_t id = 0; id < uint32_t(RasterShaderId::Count); id++)
    {
      const ShaderCode code = rasterShaderCode(RasterShaderId(id), format);
      if (code.data != nullptr)
      {
        XXH3_64bits_update(hashState, code.data, size_t(code.size));
      }
    }
  }
  const uint64_t key = XXH3_64bits_digest(hashState);
  XXH3_freeState(hashState);
  return key;
}

bool prepare(const UserConfiguration& config, std::string_view line, std::string& error)
{
  // An unparseable line fails with the line quoted in the error.
  const std::optional<DrawState> state = parseDrawState(line);
  if (!state)
  {
    error = "not a draw state: " + std::string(line);
    return false;
  }
  // Each call creates its own interface and device, and both are destroyed on return.
  const std::unique_ptr<easel::RenderInterface> renderInterface =
      createPlatformInterface(resolveGraphicsAPI(config.graphicsAPI));
  if (renderInterface == nullptr)
  {
    error = "no render interface";
    return false;
  }
  const std::unique_ptr<easel::RenderDevice> device = renderInterface->createDevice("");
  if (device == nullptr)
  {
    error = "no graphics device";
    return false;
  }
  const easel::RenderShaderFormat shaderFormat = renderInterface->getCapabilities().shaderFormat;
  // The renderer's targets are multisampled only with programmable sample locations.
  easel::RenderMultisampling multisampling;
  // A state with sampleCount 4 on a device without sample locations is prepared at 1 sample, as
  // the renderer would draw it.
  multisampling.sampleCount = device->getCapabilities().sampleLocations ? state->sampleCount : 1;
  ShaderLibrary library(state->highColor, true);
  // Library states need the common and multisampling shaders; every other kind needs only the
  // samplers set up below.
  if (state->kind == DrawStateKind::Library)
  {
    library.setupCommonShaders(renderInterface.get(), device.get());
    library.setupMultisamplingShaders(renderInterface.get(), device.get(), multisampling);
    runLibraryOnce(device.get(), library);
    return true;
  }
  library.setupSamplers(device.get());
  if (state->kind == DrawStateKind::Ubershader)
  {
    const uint32_t slot = state->uberSlot;
    // The slot's bit 3 selects a pipeline that reads its target, and bits 0 to 2 pick the other
    // three variant flags; slot 11 (8+2+1) gives true, true, false, plus a target read.
    const bool readsTarget = slot >= 8;
    if (readsTarget && !RasterShader::colorTargetRead(device.get(), multisampling.sampleCount))
    {
      // The renderer never draws with a reading pipeline into such targets: nothing to prepare.
      return true;
    }
    RasterShaderUber ubershader(device.get(), shaderFormat, multisampling, &library, 1);
    const easel::RenderPipeline* pipeline =
        ubershader.getPipeline((slot & 1) != 0, (slot & 2) != 0, (slot & 4) != 0, readsTarget);
    if (pipeline == nullptr)
    {
      error = "the ubershader pipeline could not be made";
      return false;
    }
    // Draws through the ubershader's own layout, which the pipeline was built against.
    drawOnce(device.get(), library, ubershader.pipelineLayout.get(), pipeline, multisampling);
    return true;
  }
  // Specialised states are built only from SPIR-V, so other shader formats fail here.
  if (shaderFormat != easel::RenderShaderFormat::SPIRV)
  {
    error = "specialised shaders are prepared from SPIR-V only";
    return false;
  }
  // Uses the same layout the ubershader would use, built from this library.
  const std::unique_ptr<easel::RenderPipelineLayout> layout =
      RasterShaderUber::createPipelineLayout(device.get(), library);
  SpirvShader spirvShaders[SpecialisationSlotCount];
  // loadEmbeddedSpirv fills every slot of the array or reports failure.
  if (!ShaderCache::loadEmbeddedSpirv(spirvShaders))
  {
    error = "the shader modules could not be read";
    return false;
  }
  // Builds the specialised shader from the state's description; a null pipeline means it failed.
  const RasterShader shader(device.get(), state->description, layout.get(), shaderFormat, multisampling, nullptr,
                            spirvShaders);
  if (shader.pipeline == nullptr)
  {
    error = "the shader could not be made";
    return false;
  }
  // One draw through the shared layout is enough for the driver to compile this pipeline.
  drawOnce(device.get(), library, layout.get(), shader.pipeline.get(), multisampling);
  return true;
}

} // namespace Kiln::DrawStates
