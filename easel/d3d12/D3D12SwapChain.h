/*
 * Declares the D3D12 implementation of RenderSwapChain: a DXGI swap chain owned through d3d, its
 * back buffers wrapped as D3D12Texture objects, and the size, format, flags and vsync setting that
 * present and resize read. The private helpers keep the wrappers in step with the DXGI buffers.
 */
#pragma once

#include "easel/RenderSwapChain.h"
#include "easel/d3d12/D3D12Common.h"

#include <memory>
#include <vector>

namespace easel
{

class D3D12SwapChain final : public RenderSwapChain
{
public:
  RenderSwapChainDesc desc;
  // Owned reference, null when creation failed; present, resize, needsResize, acquireTexture and
  // isEmpty check for that.
  IDXGISwapChain3* d3d = nullptr;
  // Frame-latency handle from DXGI, closed in the destructor; wait() blocks on it.
  HANDLE waitableObject = nullptr;
  D3D12CommandQueue* commandQueue = nullptr;
  // One wrapper per DXGI buffer in buffer order, so index i matches GetBuffer(i).
  std::vector<std::unique_ptr<D3D12Texture>> textures;
  DXGI_FORMAT nativeFormat = DXGI_FORMAT_UNKNOWN;
  // Last size given to DXGI; needsResize compares it with the window's client size.
  uint32_t width = 0;
  uint32_t height = 0;
  bool vsyncEnabled = true;
  // DXGI creation flags, reused for ResizeBuffers and read by present for tearing.
  UINT flags = 0;

  D3D12SwapChain(D3D12CommandQueue* commandQueue, const RenderSwapChainDesc& desc);
  ~D3D12SwapChain() override;

  bool present(uint32_t textureIndex, RenderCommandSemaphore* const* waitSemaphores,
               uint32_t waitSemaphoreCount) override;
  void wait() override;
  bool resize() override;
  bool needsResize() const override;
  void setVsyncEnabled(bool vsyncEnabled) override;
  bool isVsyncEnabled() const override;
  uint32_t getWidth() const override;
  uint32_t getHeight() const override;
  RenderTexture* getTexture(uint32_t textureIndex) override;
  uint32_t getTextureCount() const override;
  bool acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) override;
  RenderWindow getWindow() const override;
  bool isEmpty() const override;
  uint32_t getRefreshRate() const override;

private:
  void clientSize(uint32_t& clientWidth, uint32_t& clientHeight) const;
  void fillTextures();
  void releaseTextureResources();
};

} // namespace easel
