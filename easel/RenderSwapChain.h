#pragma once

#include "easel/RenderFormat.h"

#include <cstdint>

#if defined(_WIN32)
struct HWND__;
#endif

namespace easel
{

class RenderCommandSemaphore;
class RenderTexture;

// The native window: a Win32 window handle, or an X11 display and window elsewhere.
#if defined(_WIN32)
using RenderWindow = HWND__*;
#else
struct RenderWindow
{
  void* display = nullptr;  // Display*
  unsigned long window = 0; // Window

  bool operator==(const RenderWindow&) const = default;
};
#endif

struct RenderSwapChainDesc
{
  RenderWindow window = {};
  RenderFormat format = RenderFormat::B8G8R8A8_UNORM;
  uint32_t textureCount = 2;
  bool presentWait = false;
  uint32_t maxFrameLatency = 0;
};

class RenderSwapChain
{
public:
  virtual ~RenderSwapChain() = default;
  virtual bool present(uint32_t textureIndex, RenderCommandSemaphore* const* waitSemaphores,
                       uint32_t waitSemaphoreCount) = 0;
  virtual void wait() = 0;
  // Rebuilds the images for the window's client size; false when the window has no area or the API refuses.
  virtual bool resize() = 0;
  virtual bool needsResize() const = 0;
  virtual void setVsyncEnabled(bool vsyncEnabled) = 0;
  virtual bool isVsyncEnabled() const = 0;
  virtual uint32_t getWidth() const = 0;
  virtual uint32_t getHeight() const = 0;
  // Owned by the swap chain; valid until the next resize.
  virtual RenderTexture* getTexture(uint32_t textureIndex) = 0;
  virtual uint32_t getTextureCount() const = 0;
  virtual bool acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) = 0;
  virtual RenderWindow getWindow() const = 0;
  virtual bool isEmpty() const = 0;
  virtual uint32_t getRefreshRate() const = 0;
};

} // namespace easel
