/*
 * Declares the Direct3D 12 framebuffer: its width and height, the color textures it draws to with
 * one CPU descriptor handle and one index per target, and an optional depth texture with its own
 * handle and index.
 */
#pragma once

#include "easel/RenderFramebuffer.h"
#include "easel/d3d12/D3D12Common.h"

#include <vector>

namespace easel
{

class D3D12Framebuffer final : public RenderFramebuffer
{
public:
  D3D12Device* device = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<const D3D12Texture*> colorTargets;
  std::vector<D3D12_CPU_DESCRIPTOR_HANDLE> colorHandles;
  std::vector<uint32_t> colorHandleIndices;
  const D3D12Texture* depthTarget = nullptr;
  D3D12_CPU_DESCRIPTOR_HANDLE depthHandle = {};
  int32_t depthHandleIndex = -1;

  D3D12Framebuffer(D3D12Device* device, const RenderFramebufferDesc& desc);
  ~D3D12Framebuffer() override;

  uint32_t getWidth() const override;
  uint32_t getHeight() const override;
};

} // namespace easel
