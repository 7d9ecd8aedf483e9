/*
 * Wraps a DXGI flip-model swap chain for a window on a D3D12 command queue and exposes its back
 * buffers as D3D12Texture objects. The constructor sizes the chain from the window's client
 * rectangle, creates it with a frame-latency waitable object (plus tearing when the interface
 * supports it), and wraps each back buffer. fillTextures points those wrappers at the DXGI buffers
 * and releaseTextureResources drops those references. resize must release the references before
 * ResizeBuffers and refill them after, because DXGI will not resize while buffer references
 * remain. A failure during creation leaves d3d null, which present, resize, needsResize,
 * acquireTexture and isEmpty check.
 */
#include "easel/d3d12/D3D12SwapChain.h"

#include "easel/d3d12/D3D12CommandQueue.h"
#include "easel/d3d12/D3D12Device.h"
#include "easel/d3d12/D3D12Interface.h"
#include "easel/d3d12/D3D12Resources.h"

namespace easel
{

D3D12SwapChain::D3D12SwapChain(D3D12CommandQueue* commandQueue, const RenderSwapChainDesc& desc)
    : desc(desc), commandQueue(commandQueue)
{
  D3D12Interface* renderInterface = commandQueue->device->renderInterface;
  nativeFormat = toDXGI(desc.format);
  // Width and height come from the window; a missing window or a failed GetClientRect gives 0 x 0.
  clientSize(width, height);
  // Flags are kept so that resize passes the same flags to ResizeBuffers and present can test the
  // tearing bit.
  flags = DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT;
  if (renderInterface->tearingSupported)
  {
    flags |= DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING;
  }
  // Without a native queue no chain is made: d3d stays null and textures stays empty, so isEmpty
  // reports true.
  if (commandQueue->d3d == nullptr)
  {
    return;
  }

  DXGI_SWAP_CHAIN_DESC1 swapChainDesc = {};
  swapChainDesc.Width = width;
  swapChainDesc.Height = height;
  swapChainDesc.Format = nativeFormat;
  swapChainDesc.Stereo = FALSE;
  swapChainDesc.SampleDesc = {1, 0};
  swapChainDesc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  // One DXGI buffer per requested texture; flip-model chains need at least two.
  swapChainDesc.BufferCount = desc.textureCount;
  swapChainDesc.Scaling = DXGI_SCALING_STRETCH;
  swapChainDesc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
  swapChainDesc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
  swapChainDesc.Flags = flags;
  IDXGISwapChain1* swapChain1 = nullptr;
  HRESULT result = renderInterface->dxgiFactory->CreateSwapChainForHwnd(commandQueue->d3d, desc.window, &swapChainDesc,
                                                                        nullptr, nullptr, &swapChain1);
  if (FAILED(result))
  {
    PrintD3D12Failure("CreateSwapChainForHwnd", result);
    return;
  }
  // IDXGISwapChain3 supplies GetCurrentBackBufferIndex for acquireTexture. The IDXGISwapChain1
  // reference is released whether or not the query succeeds; on success d3d holds its own
  // reference.
  result = swapChain1->QueryInterface(__uuidof(IDXGISwapChain3), reinterpret_cast<void**>(&d3d));
  swapChain1->Release();
  if (FAILED(result))
  {
    PrintD3D12Failure("QueryInterface", result);
    d3d = nullptr;
    return;
  }
  // Stops DXGI from switching this window to fullscreen on Alt+Enter.
  result = renderInterface->dxgiFactory->MakeWindowAssociation(desc.window, DXGI_MWA_NO_ALT_ENTER);
  if (FAILED(result))
  {
    PrintD3D12Failure("MakeWindowAssociation", result);
    ReleaseCom(d3d);
    return;
  }
  // Caps queued frames at desc.maxFrameLatency. The handle fetched next is signalled when another
  // frame may start; wait() blocks on it.
  d3d->SetMaximumFrameLatency(desc.maxFrameLatency);
  waitableObject = d3d->GetFrameLatencyWaitableObject();

  RenderTextureDesc textureDesc;
  textureDesc.dimension = RenderTextureDimension::TEXTURE_2D;
  textureDesc.format = desc.format;
  textureDesc.flags = RenderTextureFlag::RENDER_TARGET;
  textureDesc.width = width;
  textureDesc.height = height;
  // The wrappers are made first, then fillTextures sets each wrapper's resource to the matching
  // DXGI buffer.
  for (uint32_t i = 0; i < desc.textureCount; i++)
  {
    textures.push_back(std::make_unique<D3D12Texture>(commandQueue->device, textureDesc));
  }
  fillTextures();
}

D3D12SwapChain::~D3D12SwapChain()
{
  // Buffer references are dropped before the chain itself is released; clearing textures then
  // destroys the wrappers.
  releaseTextureResources();
  textures.clear();
  if (waitableObject != nullptr)
  {
    // The frame-latency handle is a Win32 handle owned by this object, so it needs CloseHandle.
    CloseHandle(waitableObject);
  }
  ReleaseCom(d3d);
}

void D3D12SwapChain::clientSize(uint32_t& clientWidth, uint32_t& clientHeight) const
{
  RECT rect = {};
  if (desc.window == nullptr || !GetClientRect(desc.window, &rect))
  {
    clientWidth = clientHeight = 0;
    return;
  }
  // The rect is relative to the client area, so left and top are 0 and the differences are the
  // size, for example 1280 x 720.
  clientWidth = uint32_t(rect.right - rect.left);
  clientHeight = uint32_t(rect.bottom - rect.top);
}

void D3D12SwapChain::fillTextures()
{
  for (uint32_t i = 0; i < textures.size(); i++)
  {
    D3D12Texture& texture = *textures[i];
    // GetBuffer adds a reference that is stored in texture.resource, and releaseTextureResources
    // gives it back. On failure the wrapper holds null rather than a stale pointer.
    if (FAILED(d3d->GetBuffer(i, __uuidof(ID3D12Resource), reinterpret_cast<void**>(&texture.resource))))
    {
      texture.resource = nullptr;
    }
    texture.desc.width = width;
    texture.desc.height = height;
    // After creation or ResizeBuffers the buffers are in the COMMON (present) state, so the
    // tracked state and layout are reset to match.
    texture.resourceStates = D3D12_RESOURCE_STATE_COMMON;
    texture.layout = RenderTextureLayout::PRESENT;
  }
}

void D3D12SwapChain::releaseTextureResources()
{
  for (std::unique_ptr<D3D12Texture>& texture : textures)
  {
    ReleaseCom(texture->resource);
  }
}

bool D3D12SwapChain::present(uint32_t, RenderCommandSemaphore* const*, uint32_t)
{
  if (d3d == nullptr)
  {
    return false;
  }
  // Cases: vsync on with presentWait off gives interval 1, one vertical blank. Vsync on with
  // presentWait on gives 0, and vsync off gives 0.
  const UINT syncInterval = vsyncEnabled && !desc.presentWait ? 1 : 0;
  // Tearing is requested only when vsync is off and the chain was made with ALLOW_TEARING. DXGI
  // requires sync interval 0 with that flag, and the vsync-off case already gives 0.
  const UINT presentFlags =
      !vsyncEnabled && (flags & DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING) ? DXGI_PRESENT_ALLOW_TEARING : 0;
  return SUCCEEDED(d3d->Present(syncInterval, presentFlags));
}

void D3D12SwapChain::wait()
{
  if (waitableObject != nullptr)
  {
    // Blocks with no timeout until DXGI signals that the latency queue has room; without a
    // waitable object it returns at once.
    WaitForSingleObject(waitableObject, INFINITE);
  }
}

bool D3D12SwapChain::resize()
{
  uint32_t newWidth = 0;
  uint32_t newHeight = 0;
  clientSize(newWidth, newHeight);
  // A minimised window reports 0 x 0. The old size and buffers are kept and the caller gets false.
  if (newWidth == 0 || newHeight == 0 || d3d == nullptr)
  {
    return false;
  }
  width = newWidth;
  height = newHeight;
  // Every reference to the old buffers must be gone before ResizeBuffers, or the call fails.
  releaseTextureResources();
  // A zero count, zero sizes and UNKNOWN format keep the buffer count and format and take the new
  // size from the window's client area.
  const HRESULT result = d3d->ResizeBuffers(0, 0, 0, DXGI_FORMAT_UNKNOWN, flags);
  if (FAILED(result))
  {
    PrintD3D12Failure("ResizeBuffers", result);
    return false;
  }
  fillTextures();
  return true;
}

bool D3D12SwapChain::needsResize() const
{
  uint32_t clientWidth = 0;
  uint32_t clientHeight = 0;
  clientSize(clientWidth, clientHeight);
  // Also true when no chain exists; resize itself returns false while d3d is null.
  return d3d == nullptr || clientWidth != width || clientHeight != height;
}

void D3D12SwapChain::setVsyncEnabled(bool enabled)
{
  vsyncEnabled = enabled;
}

bool D3D12SwapChain::isVsyncEnabled() const
{
  return vsyncEnabled;
}

uint32_t D3D12SwapChain::getWidth() const
{
  return width;
}

uint32_t D3D12SwapChain::getHeight() const
{
  return height;
}

RenderTexture* D3D12SwapChain::getTexture(uint32_t textureIndex)
{
  // An out-of-range index gives null instead of indexing past the vector.
  return textureIndex < textures.size() ? textures[textureIndex].get() : nullptr;
}

uint32_t D3D12SwapChain::getTextureCount() const
{
  return uint32_t(textures.size());
}

bool D3D12SwapChain::acquireTexture(RenderCommandSemaphore*, uint32_t* textureIndex)
{
  // The index comes from DXGI's own back-buffer rotation, which advances with each Present.
  if (d3d == nullptr || textureIndex == nullptr)
  {
    return false;
  }
  *textureIndex = d3d->GetCurrentBackBufferIndex();
  return true;
}

RenderWindow D3D12SwapChain::getWindow() const
{
  return desc.window;
}

bool D3D12SwapChain::isEmpty() const
{
  // A zero size covers a minimised window at creation, as well as a chain that was never made.
  return d3d == nullptr || width == 0 || height == 0;
}

uint32_t D3D12SwapChain::getRefreshRate() const
{
  return 0;
}

} // namespace easel
