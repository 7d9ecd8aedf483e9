#pragma once

#include "easel/RenderDevice.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Kiln
{
class FramebufferChangeCopyDescriptorSet;
class FramebufferChangeDescriptorSet;
class FramebufferChangeWriteDescriptorSet;
class RenderTarget;
class RenderWorker;
class ShaderLibrary;
struct ScratchTexture;

// GPU buffers of one framebuffer's RAM uploads (decoded and compared on the GPU) and read-backs.
class FramebufferChangePool
{
public:
  struct ResourceSet
  {
    ResourceSet();
    ~ResourceSet();

    std::unique_ptr<easel::RenderBuffer> buffer;
    std::unique_ptr<easel::RenderBuffer> uploadBuffer;
    std::unique_ptr<easel::RenderBufferFormattedView> newInputView;
    std::unique_ptr<easel::RenderBufferFormattedView> currentInputView;
    std::unique_ptr<easel::RenderBufferFormattedView> outputView;
    std::unique_ptr<FramebufferChangeCopyDescriptorSet> copyDescriptorSet;
    uint32_t size = 0;
    uint8_t newInputSiz = 0;
    uint8_t currentInputSiz = 0;
    uint8_t outputSiz = 0;
  };

  struct Readback
  {
    Readback();
    ~Readback();

    std::unique_ptr<FramebufferChangeWriteDescriptorSet> writeDescriptorSet;
    std::unique_ptr<easel::RenderBuffer> readbackBuffer;
    uint32_t size = 0;
  };

  FramebufferChangePool();
  ~FramebufferChangePool();
  FramebufferChangePool(const FramebufferChangePool&) = delete;
  FramebufferChangePool& operator=(const FramebufferChangePool&) = delete;

  // Uploads byte-swapped RAM rows and decodes them into the scratch texture. Returns the changed pixels; a first or
  // full upload counts every pixel, a comparing one executes the worker and waits for the count.
  uint32_t upload(RenderWorker* worker, ScratchTexture* scratch, uint32_t width, uint32_t rowCount, uint8_t siz,
                  uint8_t fmt, const uint8_t* source, bool fullCopy, const ShaderLibrary* shaderLibrary);
  // Records the encoding of the target's rows [rowStart, rowEnd) into N64 pixels and their copy to CPU memory.
  void recordReadback(RenderWorker* worker, RenderTarget* target, uint32_t width, uint32_t rowStart, uint32_t rowEnd,
                      uint8_t siz, uint8_t fmt, uint32_t ditherPattern, uint32_t ditherRandomSeed,
                      const ShaderLibrary* shaderLibrary);
  // Copies the rows of the next recorded read-back to destination + their row offset; false when none is left.
  bool readRows(uint32_t rowStart, uint32_t rowEnd, uint32_t width, uint8_t siz, uint8_t* destination);
  // End of a frame: the last upload becomes the first comparison base.
  void reset();

  std::unique_ptr<easel::RenderBuffer> countBuffer;
  std::unique_ptr<easel::RenderBuffer> countReadbackBuffer;
  std::unique_ptr<FramebufferChangeDescriptorSet> countDescriptorSet;
  std::vector<std::unique_ptr<ResourceSet>> resourceSets;
  std::vector<std::unique_ptr<Readback>> readbacks;
  uint32_t resourceSetsUsed = 0;
  uint32_t readbacksWritten = 0;
  uint32_t readbacksRead = 0;
};

// Element format of the formatted views for a pixel size.
easel::RenderFormat framebufferElementFormat(uint8_t siz);
} // namespace Kiln
