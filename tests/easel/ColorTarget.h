#pragma once

#include "easel/RenderDevice.h"

#include <cstdint>
#include <memory>

namespace easel::test
{

// An RGBA8 2D render target and a framebuffer with it as the only colour attachment.
struct ColorTarget
{
  std::unique_ptr<RenderTexture> texture;
  std::unique_ptr<RenderFramebuffer> framebuffer;
};

inline ColorTarget CreateColorTarget(RenderDevice& device, uint32_t width, uint32_t height, uint32_t sampleCount = 1)
{
  ColorTarget result;
  RenderTextureDesc desc;
  desc.dimension = RenderTextureDimension::TEXTURE_2D;
  desc.width = width;
  desc.height = height;
  desc.format = RenderFormat::R8G8B8A8_UNORM;
  desc.multisampling.sampleCount = sampleCount;
  desc.flags = RenderTextureFlag::RENDER_TARGET;
  result.texture = device.createTexture(desc);
  const RenderTexture* colors[] = {result.texture.get()};
  RenderFramebufferDesc framebufferDesc;
  framebufferDesc.colorAttachments = colors;
  framebufferDesc.colorAttachmentsCount = 1;
  result.framebuffer = device.createFramebuffer(framebufferDesc);
  return result;
}

} // namespace easel::test
