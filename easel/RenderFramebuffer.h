#pragma once

#include <cstdint>

namespace easel
{

class RenderTexture;
class RenderTextureView;

struct RenderFramebufferDesc
{
  const RenderTexture* const* colorAttachments = nullptr;
  // Optional per colour target; a null array or entry means the whole texture of colorAttachments.
  const RenderTextureView* const* colorAttachmentViews = nullptr;
  uint32_t colorAttachmentsCount = 0;
  const RenderTexture* depthAttachment = nullptr;
  const RenderTextureView* depthAttachmentView = nullptr;
  bool depthAttachmentReadOnly = false;
  // Colour attachment 0 is also input attachment 0, read in draw order; the texture stays in GENERAL layout while the
  // framebuffer is bound. Needs the device's colorAttachmentRead capability.
  bool colorAttachmentRead = false;
};

class RenderFramebuffer
{
public:
  virtual ~RenderFramebuffer() = default;
  virtual uint32_t getWidth() const = 0;
  virtual uint32_t getHeight() const = 0;
};

} // namespace easel
