#pragma once

#include "easel/RenderDevice.h"
#include "kiln/base/RenderWorker.h"

#include <cstdint>
#include <memory>

namespace Kiln
{
class ShaderLibrary;
class RenderTargetCopyDescriptorSet;
class TextureCopyDescriptorSet;
class BoxFilterDescriptorSet;
class DescriptorSetBuilder;
struct ScratchTexture;

// The GPU image of one N64 framebuffer (colour or depth) at the user's resolution scale.
class RenderTarget
{
public:
  static constexpr uint32_t MaxDimension = 16384;

  RenderTarget(uint32_t address, uint32_t usage, const easel::RenderMultisampling& multisampling, bool usesHDR);
  ~RenderTarget();
  RenderTarget(const RenderTarget&) = delete;
  RenderTarget& operator=(const RenderTarget&) = delete;

  static easel::RenderFormat colorBufferFormat(bool usesHDR);
  static easel::RenderFormat depthBufferFormat();

  bool isEmpty() const { return texture == nullptr; }
  void releaseTextures();
  void setupColor(RenderWorker* worker, uint32_t width, uint32_t height);
  void setupDepth(RenderWorker* worker, uint32_t width, uint32_t height);
  // Grows only; true when a dimension was smaller (the contents are then lost).
  bool resize(RenderWorker* worker, uint32_t width, uint32_t height);
  void setupDummy(RenderWorker* worker);
  void setupColorFramebuffer(RenderWorker* worker);
  void setupResolvedFramebuffer(RenderWorker* worker);
  void setupDepthFramebuffer(RenderWorker* worker);

  bool hasResolvedTexture() const { return resolvedTexture != nullptr; }
  easel::RenderTexture* getResolvedTexture() const;
  easel::RenderTextureView* getResolvedTextureView() const;
  void markResolvePending() { resolvePending = true; }

  void clearColor(RenderWorker* worker);
  void clearDepth(RenderWorker* worker);
  // Converts source (the other use) into this target over the given rectangle.
  void copyFromTarget(RenderWorker* worker, RenderTarget* source, uint32_t x, uint32_t y, uint32_t width,
                      uint32_t height, const ShaderLibrary* shaderLibrary);
  // Draws the changed pixels of a decoded RAM upload (native size) into this target at its resolution scale.
  void copyFromTexture(RenderWorker* worker, const ScratchTexture* changes, uint32_t width, uint32_t height,
                       uint32_t rowOffset, const ShaderLibrary* shaderLibrary);
  void resolveFromTarget(RenderWorker* worker, RenderTarget* source, const ShaderLibrary* shaderLibrary);
  // Copies source's picture (both colour targets of one sample) into this target, which is at least as large.
  void copyPictureFrom(RenderWorker* worker, const RenderTarget* source);
  void resolve(RenderWorker* worker, const ShaderLibrary* shaderLibrary);
  void downsample(RenderWorker* worker, const ShaderLibrary* shaderLibrary);

  static void computeScaledSize(uint32_t width, uint32_t height, const float scale[2], uint32_t& outWidth,
                                uint32_t& outHeight, uint32_t& outMisalignment);
  static void adjustScaleForEvenWidth(uint32_t width, float scale[2]);

  std::unique_ptr<easel::RenderTexture> texture;
  std::unique_ptr<easel::RenderTexture> resolvedTexture;
  std::unique_ptr<easel::RenderTextureView> textureView;
  std::unique_ptr<easel::RenderTextureView> resolvedTextureView;
  std::unique_ptr<easel::RenderTexture> downsampledTexture;
  uint32_t downsampledTextureMultiplier = 0;
  std::unique_ptr<easel::RenderTexture> dummyTexture;
  std::unique_ptr<easel::RenderFramebuffer> textureFramebuffer;
  std::unique_ptr<easel::RenderFramebuffer> resolvedTextureFramebuffer;
  easel::RenderMultisampling multisampling;
  easel::RenderFormat format = easel::RenderFormat::UNKNOWN;
  std::unique_ptr<RenderTargetCopyDescriptorSet> targetCopyDescriptorSet;
  std::unique_ptr<TextureCopyDescriptorSet> tileCopyDescriptorSet;
  std::unique_ptr<TextureCopyDescriptorSet> resolveDescriptorSet;
  std::unique_ptr<BoxFilterDescriptorSet> downsampleDescriptorSet;
  std::unique_ptr<DescriptorSetBuilder> readDescriptorSet;
  uint32_t address = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t textureRevision = 0;
  uint32_t usage = 0;
  float resolutionScale[2] = {1.0f, 1.0f};
  uint32_t downsampleMultiplier = 1;
  uint32_t misalignmentX = 0;
  uint32_t invMisalignmentX = 0;
  bool resolvePending = false;
  bool usesHDR = false;
  // An interpolated target: the workload whose picture of the displayed framebuffer it holds (0 for none). The
  // workload thread's own.
  uint64_t pictureWorkloadId = 0;

private:
  // The scale and alignment a picture copied from source is drawn with.
  void takeScaleOf(const RenderTarget& source);
  void setupTexture(RenderWorker* worker, uint32_t newWidth, uint32_t newHeight, bool depth);
  void drawTextureCopy(RenderWorker* worker, DescriptorSetBuilder* descriptorSet, uint32_t x, uint32_t y, uint32_t w,
                       uint32_t h, const ShaderLibrary* shaderLibrary);
};
} // namespace Kiln
