/*
 * Groups the switches by area in unnamed nested structs, reached as config.area.switch; the
 * initializers are the values every new object starts with.
 */
#pragma once

#include <cstdint>

namespace Kiln
{
// Switches of the hardware emulation; not persistent.
struct EmulatorConfiguration
{
  struct
  {
    bool postBlendNoise = true;
    bool postBlendNoiseNegative = false;
  } dither;

  struct
  {
    bool renderToRAM = true;
    bool copyWithGPU = true;
  } framebuffer;
};

// Corrections and enhancements beyond the hardware; not persistent.
struct EnhancementConfiguration
{
  enum class PresentationMode : uint32_t
  {
    Console,
    SkipBuffering,
    PresentEarly,
    // Counts the modes above it (three) rather than naming one.
    OptionCount
  };

  struct
  {
    bool reinterpretFixULS = true;
  } framebuffer;

  struct
  {
    PresentationMode mode = PresentationMode::SkipBuffering;
    bool removeBlackBorders = true;
  } presentation;

  struct
  {
    bool fixRectLR = true;
  } rect;

  struct
  {
    bool forceBranch = false;
  } f3dex;

  struct
  {
    bool fixBilerpMismatch = true;
    bool framebufferFastPath = true;
  } s2dex;

  struct
  {
    bool scaleLOD = false;
  } textures;
};
} // namespace Kiln
