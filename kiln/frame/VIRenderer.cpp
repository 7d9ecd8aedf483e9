/*
 * Presents the VI's image. computeRects fits the displayed area into the output and keeps its
 * aspect ratio. draw binds the texture, picks the sampler and pipeline by filtering mode, pushes
 * the video and texture resolutions with gamma, and draws without vertex buffers. The descriptor
 * set lives across draws and is rebuilt only when the sampler changes.
 */
#include "kiln/frame/VIRenderer.h"

#include "kiln/shaders/LibraryDescriptorSets.h"
#include "kiln/shaders/ShaderLibrary.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Kiln
{
namespace
{
struct VideoInterfaceCB
{
  float videoResolution[2];
  float textureResolution[2];
  float gamma;
};
// These 20 bytes are the push-constant range that draw sends.
static_assert(sizeof(VideoInterfaceCB) == 20);
} // namespace

VIRenderer::VIRenderer() = default;

VIRenderer::~VIRenderer() = default;

VIRenderer::Rects VIRenderer::computeRects(const float outputSize[2], const VI& vi, const float resolutionScale[2],
                                           uint32_t downsampleFactor, bool removeBlackBorders)
{
  const float outW = outputSize[0];
  const float outH = outputSize[1];
  // Without removeBlackBorders the source area is a fixed 320 by 240; with it, the area is the
  // VI's own resolution, which may be empty.
  float cx = 320.0f;
  float cy = 240.0f;
  if (removeBlackBorders)
  {
    const VI::Resolution resolution = vi.fbResolution();
    cx = float(resolution.width);
    cy = float(resolution.height);
  }
  const float factor = float(std::max(downsampleFactor, 1u));
  const float dx = cx * resolutionScale[0] / factor;
  const float dy = cy * resolutionScale[1] / factor;
  Rects rects;
  // Zero or NaN sizes, including an empty VI resolution, return default rects.
  if (!(dx > 0.0f) || !(dy > 0.0f) || !(outW > 0.0f) || !(outH > 0.0f))
  {
    return rects;
  }
  const float lx = dx / cx;
  const float ly = dy / cy;
  // o scales the source to fit: by height when the source is narrower than the output, else by
  // width. Example: dx 320, dy 240 and an output of 1920 by 1080 give o 4.5 and a viewport 1440
  // wide at x 240, at full height.
  const float o = (dx / dy < outW / outH) ? outH / dy : outW / dx;
  // Since cx * lx equals dx, each map sends 0 and 1 to the edges of the centred rectangle.
  auto mapX = [&](float x) { return (x * cx * lx - dx / 2.0f) * o + outW / 2.0f; };
  auto mapY = [&](float y) { return (y * cy * ly - dy / 2.0f) * o + outH / 2.0f; };
  rects.viewport.x = mapX(0.0f);
  rects.viewport.y = mapY(0.0f);
  rects.viewport.width = mapX(1.0f) - rects.viewport.x;
  rects.viewport.height = mapY(1.0f) - rects.viewport.y;
  rects.viewport.minDepth = 0.0f;
  rects.viewport.maxDepth = 1.0f;
  rects.scissor.left = int32_t(std::lroundf(mapX(0.0f)));
  rects.scissor.top = int32_t(std::lroundf(mapY(0.0f)));
  rects.scissor.right = int32_t(std::lroundf(mapX(1.0f)));
  rects.scissor.bottom = int32_t(std::lroundf(mapY(1.0f)));
  return rects;
}

VIRenderer::Rects VIRenderer::computeRectsForSwapChain(const easel::RenderSwapChain* swapChain, const VI& vi,
                                                       const float resolutionScale[2], uint32_t downsampleFactor,
                                                       bool removeBlackBorders)
{
  const float size[2] = {float(swapChain->getWidth()), float(swapChain->getHeight())};
  return computeRects(size, vi, resolutionScale, downsampleFactor, removeBlackBorders);
}

void VIRenderer::draw(const RenderParams& params)
{
  const ShaderLibrary* library = params.shaderLibrary;
  // Filtering 0 uses nearest samplers; any other value uses linear ones.
  const SamplerSet& samplers = params.filtering == 0 ? library->nearestSamplers : library->linearSamplers;
  const easel::RenderSampler* sampler = samplers[SamplerSet::BorderBorder];
  // The set is built once per sampler; only the texture is rebound on every draw.
  if (descriptorSet == nullptr || descriptorSampler != sampler)
  {
    descriptorSet = std::make_unique<VideoInterfaceDescriptorSet>(sampler, params.device);
    descriptorSampler = sampler;
  }
  descriptorSet->get()->setTexture(descriptorSet->gInput, params.texture, easel::RenderTextureLayout::SHADER_READ,
                                   nullptr);

  // An explicit output size needs both sides nonzero; otherwise the swap chain's size is used.
  const Rects rects =
      (params.outputWidth != 0 && params.outputHeight != 0)
          ? computeRects(std::array<float, 2>{float(params.outputWidth), float(params.outputHeight)}.data(), *params.vi,
                         params.resolutionScale, params.downsampleFactor, params.removeBlackBorders)
          : computeRectsForSwapChain(params.swapChain, *params.vi, params.resolutionScale, params.downsampleFactor,
                                     params.removeBlackBorders);

  const LibraryPipeline& pipeline = params.filtering == 0   ? library->videoInterfaceNearest
                                    : params.filtering == 1 ? library->videoInterfaceLinear
                                                            : library->videoInterfacePixelScaling;
  const VI::Resolution resolution = params.vi->fbResolution();
  const float factor = float(std::max(params.downsampleFactor, 1u));
  // The video resolution always comes from fbResolution, even when the rects use the 320 by 240
  // area.
  const VideoInterfaceCB constants = {{float(resolution.width) * params.resolutionScale[0] / factor,
                                       float(resolution.height) * params.resolutionScale[1] / factor},
                                      {float(params.textureWidth), float(params.textureHeight)},
                                      params.vi->gamma()};

  easel::RenderCommandList* list = params.commandList;
  list->setViewports(&rects.viewport);
  list->setScissors(&rects.scissor);
  list->setPipeline(pipeline.pipeline.get());
  list->setGraphicsPipelineLayout(pipeline.pipelineLayout.get());
  list->setGraphicsDescriptorSet(descriptorSet->get(), 0);
  list->setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
  // No vertex buffers are bound; the three-vertex draw relies on the shader to place the triangle.
  list->setVertexBuffers(0, nullptr, 0, nullptr, 0);
  list->drawInstanced(3, 1, 0, 0);
}
} // namespace Kiln
