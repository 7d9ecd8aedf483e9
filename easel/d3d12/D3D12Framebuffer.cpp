/*
 * Builds a framebuffer by writing one render-target view per color attachment and one
 * depth-stencil view into the device's target heaps, each in its own one-descriptor slot. ViewOf
 * turns either an explicit texture view or a whole texture into a TargetView, and ColorViewDesc
 * and DepthViewDesc turn that into the API view description. The constructor keeps the CPU handles
 * for binding and the slot indices so the destructor can return them. Attachments that are null or
 * meet a full heap are skipped, and the size comes from the first created color target, else the
 * depth target.
 */
#include "easel/d3d12/D3D12Framebuffer.h"

#include "easel/ResourceEncodings.h"
#include "easel/d3d12/D3D12DescriptorSet.h"
#include "easel/d3d12/D3D12Device.h"
#include "easel/d3d12/D3D12Resources.h"

namespace easel
{

namespace
{

// The part of a texture a framebuffer target covers.
struct TargetView
{
  const D3D12Texture* texture = nullptr;
  RenderFormat format = RenderFormat::UNKNOWN;
  RenderTextureViewDimension dimension = RenderTextureViewDimension::UNKNOWN;
  // Mip level the view targets; 0 for a whole texture.
  uint32_t mipSlice = 0;
  uint32_t firstLayer = 0;
  // Number of array layers the view spans; for a whole texture this is its arraySize.
  uint32_t layerCount = 0;
  // Taken from the texture's sample count even when an explicit view was given.
  bool multisampled = false;
};

// An explicit view wins over the texture; when both are null the result has a null texture, which
// callers treat as no attachment. For a whole texture mipSlice and firstLayer stay 0, and
// dimensions other than 1D, 2D and 3D stay UNKNOWN.
TargetView ViewOf(const RenderTexture* texture, const RenderTextureView* view)
{
  TargetView target;
  if (view != nullptr)
  {
    const auto* d3dView = static_cast<const D3D12TextureView*>(view);
    target.texture = d3dView->texture;
    target.format = d3dView->desc.format;
    target.dimension = d3dView->desc.dimension;
    target.mipSlice = d3dView->desc.mipSlice;
    target.firstLayer = d3dView->desc.arrayIndex;
    target.layerCount = d3dView->desc.arraySize;
  }
  else if (texture != nullptr)
  {
    target.texture = static_cast<const D3D12Texture*>(texture);
    const RenderTextureDesc& desc = target.texture->desc;
    target.format = desc.format;
    switch (desc.dimension)
    {
    case RenderTextureDimension::TEXTURE_1D:
      target.dimension = RenderTextureViewDimension::TEXTURE_1D;
      break;
    case RenderTextureDimension::TEXTURE_2D:
      target.dimension = RenderTextureViewDimension::TEXTURE_2D;
      break;
    case RenderTextureDimension::TEXTURE_3D:
      target.dimension = RenderTextureViewDimension::TEXTURE_3D;
      break;
    default:
      break;
    }
    target.layerCount = desc.arraySize;
  }
  if (target.texture != nullptr)
  {
    target.multisampled = target.texture->desc.multisampling.sampleCount >= 2;
  }
  return target;
}

// Decided by the texture's arraySize, not the view's layerCount, so a single-layer view of an
// array texture still gets an array dimension.
bool IsArray(const TargetView& target)
{
  return target.texture->desc.arraySize >= 2;
}

D3D12_RENDER_TARGET_VIEW_DESC ColorViewDesc(const TargetView& target)
{
  D3D12_RENDER_TARGET_VIEW_DESC viewDesc = {};
  viewDesc.Format = toDXGI(target.format);
  // RenderTargetViewDimension returns a value cast straight to the API enum; the switch then fills
  // only the union member for that dimension.
  viewDesc.ViewDimension = static_cast<D3D12_RTV_DIMENSION>(
      RenderTargetViewDimension(target.dimension, IsArray(target), target.multisampled));
  switch (viewDesc.ViewDimension)
  {
  case D3D12_RTV_DIMENSION_TEXTURE1D:
    viewDesc.Texture1D = {target.mipSlice};
    break;
  case D3D12_RTV_DIMENSION_TEXTURE1DARRAY:
    viewDesc.Texture1DArray = {target.mipSlice, target.firstLayer, target.layerCount};
    break;
  case D3D12_RTV_DIMENSION_TEXTURE2D:
    viewDesc.Texture2D = {target.mipSlice, 0};
    break;
  case D3D12_RTV_DIMENSION_TEXTURE2DARRAY:
    viewDesc.Texture2DArray = {target.mipSlice, target.firstLayer, target.layerCount, 0};
    break;
  case D3D12_RTV_DIMENSION_TEXTURE2DMSARRAY:
    viewDesc.Texture2DMSArray = {target.firstLayer, target.layerCount};
    break;
  case D3D12_RTV_DIMENSION_TEXTURE3D:
    // Covers only depth slice 0 of a 3D texture: first slice 0, one slice.
    viewDesc.Texture3D = {target.mipSlice, 0, 1};
    break;
  // Other dimensions, such as plain 2D multisample, need no fields and keep the zeroed union.
  default:
    break;
  }
  return viewDesc;
}

D3D12_DEPTH_STENCIL_VIEW_DESC DepthViewDesc(const TargetView& target, bool readOnly)
{
  D3D12_DEPTH_STENCIL_VIEW_DESC viewDesc = {};
  viewDesc.Format = toD3D12DSVFormat(target.format);
  // Read-only applies to depth only; stencil stays writable.
  viewDesc.Flags = readOnly ? D3D12_DSV_FLAG_READ_ONLY_DEPTH : D3D12_DSV_FLAG_NONE;
  viewDesc.ViewDimension = static_cast<D3D12_DSV_DIMENSION>(
      DepthStencilViewDimension(target.dimension, IsArray(target), target.multisampled));
  switch (viewDesc.ViewDimension)
  {
  case D3D12_DSV_DIMENSION_TEXTURE1D:
    viewDesc.Texture1D = {target.mipSlice};
    break;
  case D3D12_DSV_DIMENSION_TEXTURE1DARRAY:
    viewDesc.Texture1DArray = {target.mipSlice, target.firstLayer, target.layerCount};
    break;
  case D3D12_DSV_DIMENSION_TEXTURE2D:
    viewDesc.Texture2D = {target.mipSlice};
    break;
  case D3D12_DSV_DIMENSION_TEXTURE2DARRAY:
    viewDesc.Texture2DArray = {target.mipSlice, target.firstLayer, target.layerCount};
    break;
  case D3D12_DSV_DIMENSION_TEXTURE2DMSARRAY:
    viewDesc.Texture2DMSArray = {target.firstLayer, target.layerCount};
    break;
  default:
    break;
  }
  return viewDesc;
}

} // namespace

D3D12Framebuffer::D3D12Framebuffer(D3D12Device* device, const RenderFramebufferDesc& desc) : device(device)
{
  // Does nothing when colorAttachments is null; colorAttachmentViews is optional and, when given,
  // is indexed in step with the attachments.
  for (uint32_t i = 0; desc.colorAttachments != nullptr && i < desc.colorAttachmentsCount; i++)
  {
    const RenderTextureView* view = desc.colorAttachmentViews != nullptr ? desc.colorAttachmentViews[i] : nullptr;
    const TargetView target = ViewOf(desc.colorAttachments[i], view);
    // Skipped attachments shift later ones, so a position in colorTargets can differ from its
    // attachment index.
    if (target.texture == nullptr)
    {
      continue;
    }
    const int32_t index = device->colorTargetHeapAllocator->allocate(1);
    if (index < 0)
    {
      // A full heap drops only this attachment; construction goes on with the rest.
      PrintDescriptorHeapFull();
      continue;
    }
    const D3D12_CPU_DESCRIPTOR_HANDLE handle = device->colorTargetHeapAllocator->getCPUHandleAt(uint32_t(index));
    const D3D12_RENDER_TARGET_VIEW_DESC viewDesc = ColorViewDesc(target);
    device->d3d->CreateRenderTargetView(target.texture->resource, &viewDesc, handle);
    colorTargets.push_back(target.texture);
    colorHandles.push_back(handle);
    colorHandleIndices.push_back(uint32_t(index));
    // Size comes from the first color target actually created, using the texture's width and
    // height.
    if (colorTargets.size() == 1)
    {
      width = target.texture->desc.width;
      height = target.texture->desc.height;
    }
  }

  const TargetView depth = ViewOf(desc.depthAttachment, desc.depthAttachmentView);
  if (depth.texture != nullptr)
  {
    const int32_t index = device->depthTargetHeapAllocator->allocate(1);
    if (index < 0)
    {
      PrintDescriptorHeapFull();
      // On a full depth heap the framebuffer ends without a depth target and depthHandleIndex is
      // not set, so the destructor frees nothing for it.
      return;
    }
    depthHandle = device->depthTargetHeapAllocator->getCPUHandleAt(uint32_t(index));
    const D3D12_DEPTH_STENCIL_VIEW_DESC viewDesc = DepthViewDesc(depth, desc.depthAttachmentReadOnly);
    device->d3d->CreateDepthStencilView(depth.texture->resource, &viewDesc, depthHandle);
    depthTarget = depth.texture;
    depthHandleIndex = index;
    // Depth supplies the size only when no color target was created.
    if (colorTargets.empty())
    {
      width = depth.texture->desc.width;
      height = depth.texture->desc.height;
    }
  }
}

// Returns each target's one-descriptor slot to the heap it came from, so the device and its heaps
// must still exist.
D3D12Framebuffer::~D3D12Framebuffer()
{
  for (uint32_t index : colorHandleIndices)
  {
    device->colorTargetHeapAllocator->free(index, 1);
  }
  if (depthHandleIndex >= 0)
  {
    device->depthTargetHeapAllocator->free(uint32_t(depthHandleIndex), 1);
  }
}

// Left at its initial value when no target view was created.
uint32_t D3D12Framebuffer::getWidth() const
{
  return width;
}

uint32_t D3D12Framebuffer::getHeight() const
{
  return height;
}

} // namespace easel
