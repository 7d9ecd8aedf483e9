#pragma once

#include "kiln/shaders/ShaderLibrary.h"
#include "tests/easel/VulkanTestFixture.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

namespace Kiln::test
{

// A device with the shader library set up, and helpers to feed its programs and read their results.
class LibraryTest : public easel::test::VulkanTest
{
protected:
  void SetUp() override;
  void TearDown() override;

  std::unique_ptr<easel::RenderTexture> texture(easel::RenderTextureDimension dimension, easel::RenderFormat format,
                                                uint32_t width, uint32_t height, uint32_t flags);
  // Fills a texture (left in SHADER_READ) with rows of texelSize bytes.
  void upload(easel::RenderTexture& texture, easel::RenderFormat format, uint32_t width, uint32_t height,
              const void* data, uint32_t texelSize);
  // Reads a 2D texture back as raw bytes.
  std::vector<uint8_t> download(easel::RenderTexture& texture, easel::RenderFormat format, uint32_t width,
                                uint32_t height, uint32_t texelSize);
  // One full-screen triangle of entry into color (and depth) over width x height, optionally clearing first.
  void drawFullScreen(const LibraryPipeline& entry, easel::RenderDescriptorSet* set, const void* constants,
                      easel::RenderTexture* color, easel::RenderTexture* depth, uint32_t width, uint32_t height,
                      const easel::RenderColor* clear = nullptr);
  // One dispatch of a compute entry with set 0 bound; the storage textures go to GENERAL and the storage buffers
  // are made ready for writing first.
  void dispatch(const LibraryPipeline& entry, easel::RenderDescriptorSet* set, const void* constants, uint32_t groupsX,
                uint32_t groupsY, std::initializer_list<easel::RenderTexture*> storageTextures,
                std::initializer_list<easel::RenderBuffer*> storageBuffers = {});
  std::vector<uint8_t> readBuffer(easel::RenderBuffer& buffer, uint64_t size);
  // A formatted buffer holding 32-bit values and its view (m_views.back()); both live until the test ends.
  easel::RenderBuffer* formattedBuffer(const void* values, size_t count, easel::RenderFormat format,
                                       uint32_t extraFlags = 0);
  easel::RenderBuffer* wordBuffer(const std::vector<uint32_t>& words, uint32_t extraFlags = 0)
  {
    return formattedBuffer(words.data(), words.size(), easel::RenderFormat::R32_UINT, extraFlags);
  }

  std::unique_ptr<ShaderLibrary> m_library;
  std::vector<std::unique_ptr<easel::RenderBuffer>> m_buffers;
  std::vector<std::unique_ptr<easel::RenderBufferFormattedView>> m_views;
};

} // namespace Kiln::test
