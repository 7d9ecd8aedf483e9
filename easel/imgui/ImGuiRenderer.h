// Draws Dear ImGui's draw data over a frame with the render interface: the settings menu (present thread) and the
// renderer's inspector (Gfx thread) each own one. Geometry goes through two upload buffers that grow by half again
// and retire the old buffer until the next frame; textures are uploaded on an own copy queue with 256-byte row
// pitches. With multisampling the UI is drawn into its own target (premultiplied colour), resolved and composited
// over the frame with (one, one minus source alpha).
#pragma once

#include "easel/RenderDevice.h"
#include "easel/RenderInterface.h"

#include <concurrentqueue.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct ImDrawData;

namespace easel
{

// A copy of one frame's ImGui draw data in plain vectors: made under the UI lock, recorded after it (the next
// frame cannot change it, and nothing here uses ImGui's allocator or its current context).
struct ImGuiDrawCopy
{
  struct Command
  {
    float clip[4] = {}; // x0, y0, x1, y1 in display coordinates
    uint64_t texture = 0;
    uint32_t vertexOffset = 0;
    uint32_t indexOffset = 0;
    uint32_t indexCount = 0;
  };
  struct List
  {
    std::vector<uint8_t> vertices; // ImDrawVert records, 20 bytes each
    std::vector<uint16_t> indices;
    std::vector<Command> commands;
  };

  float displayPos[2] = {};
  float displaySize[2] = {};
  float framebufferScale[2] = {1.0f, 1.0f};
  std::vector<List> lists;

  // Replaces the copy with drawData (call it while the context's lock is held).
  void assign(const ImDrawData& drawData);
  bool empty() const { return lists.empty(); }
};

class ImGuiRenderer
{
public:
  static constexpr uint64_t WhiteHandle = 0;
  static constexpr uint64_t TransparentHandle = 1;
  static constexpr uint32_t VertexStride = 20;
  static constexpr uint32_t FirstVertexCapacity = 10240;
  static constexpr uint32_t FirstIndexCapacity = 4096;

  // Decodes an encoded image file (DDS or PNG) held in memory into a texture, its upload recorded on
  // commandList with a staging buffer the caller keeps until the list ran; null for any other file.
  using ImageLoader = std::function<std::unique_ptr<RenderTexture>(
      RenderDevice* device, RenderCommandList* commandList, const uint8_t* bytes, size_t size,
      std::unique_ptr<RenderBuffer>& staging, uint32_t& width, uint32_t& height)>;

  // sampleCount 0 picks 8 when the device can multisample B8G8R8A8 eight times, else 1; tests pass a count.
  ImGuiRenderer(RenderInterface* renderInterface, RenderDevice* device, uint32_t sampleCount = 0);
  ~ImGuiRenderer();
  ImGuiRenderer(const ImGuiRenderer&) = delete;
  ImGuiRenderer& operator=(const ImGuiRenderer&) = delete;

  // One frame: start, any number of draw calls, end (which composites when multisampling).
  void start(RenderCommandList* commandList, uint32_t width, uint32_t height);
  void draw(const ImGuiDrawCopy& drawData);
  // One piece of geometry: count ImDrawVert records and 16-bit indices with one texture and a translation.
  void drawGeometry(const void* vertices, uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount,
                    uint64_t handle, const float translation[2]);
  void setScissor(bool enabled, int32_t x, int32_t y, int32_t width, int32_t height);
  // A column-major 4x4 matrix applied after the translation; null restores the plain projection.
  void setTransform(const float* matrix);
  void end(RenderCommandList* commandList, RenderFramebuffer* target);

  // Textures. Handles 0 (one white pixel) and 1 (one transparent pixel) are made on first use and never released;
  // the others are given out from 2 upwards.
  bool generateTexture(uint64_t& handle, const uint8_t* rgba, uint32_t width, uint32_t height);
  bool loadTexture(uint64_t& handle, uint32_t& width, uint32_t& height, const std::string& name);
  void releaseTexture(uint64_t handle);
  void setImageLoader(ImageLoader loader) { m_imageLoader = std::move(loader); }

  // Images handed over under a name from any thread; the first image of a name stays.
  void queueImageBytes(std::string name, std::vector<uint8_t> bytes);
  void queueImageRGBA(std::string name, std::vector<uint8_t> rgba, uint32_t width, uint32_t height);

  static uint32_t uploadRowPitch(uint32_t width) { return (width * 4 + 255) & ~255u; }
  uint32_t sampleCount() const { return m_sampleCount; }
  // What tests look at.
  uint32_t vertexCapacity() const { return m_vertices.capacity; }
  uint32_t indexCapacity() const { return m_indices.capacity; }
  size_t retiredBufferCount() const { return m_retiredBuffers.size(); }
  bool hasTexture(uint64_t handle) const { return m_textures.count(handle) != 0; }
  const RenderBuffer* uploadBuffer() const { return m_uploadBuffer.get(); }
  const RenderTexture* multisampleTarget() const { return m_msaaTarget.get(); }

private:
  struct TextureData
  {
    std::unique_ptr<RenderTexture> texture;
    std::unique_ptr<RenderDescriptorSet> set;
    bool shaderReady = false;
  };
  struct DynamicBuffer
  {
    std::unique_ptr<RenderBuffer> buffer;
    uint32_t capacity = 0;
    uint32_t used = 0;
    uint8_t* mapped = nullptr;
    uint32_t usage = 0;
  };
  struct ImageFromBytes
  {
    int32_t kind = 0; // 0: encoded file bytes, 1: RGBA8 pixels
    uint32_t width = 0;
    uint32_t height = 0;
    std::string name;
    std::vector<uint8_t> bytes;
  };

  std::unique_ptr<RenderBuffer> createUploadBuffer(uint64_t size, uint32_t usage);
  // Writes bytes into the buffer, growing it first; returns the offset written at.
  uint32_t append(DynamicBuffer& buffer, const void* bytes, uint32_t size);
  bool createTexture(uint64_t handle, const uint8_t* rgba, uint32_t width, uint32_t height);
  void storeTexture(uint64_t handle, std::unique_ptr<RenderTexture> texture);
  void submitCopy();
  // Makes handles 0 and 1 on first use, moves a new texture to the shader-read layout, binds its set.
  bool bindTexture(uint64_t handle);
  void uploadGeometry(const void* vertices, uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount);
  void drawIndexed(uint32_t indexCount, uint32_t firstIndex, int32_t baseVertex, const float translation[2]);
  void resizeTargets(uint32_t width, uint32_t height);
  void updateMvp();
  void bindCommon(RenderCommandList* list, const RenderPipeline* pipeline);

  RenderDevice* m_device = nullptr;
  uint32_t m_sampleCount = 1;
  int32_t m_scissor[4] = {};
  bool m_scissorEnabled = false;
  uint32_t m_windowSize[2] = {};
  float m_projection[16] = {};
  float m_transform[16] = {};
  float m_mvp[16] = {};
  std::unordered_map<uint64_t, TextureData> m_textures;
  uint64_t m_nextHandle = 2;
  DynamicBuffer m_vertices;
  DynamicBuffer m_indices;
  std::unique_ptr<RenderSampler> m_sampler;
  std::unique_ptr<RenderShader> m_vertexShader;
  std::unique_ptr<RenderShader> m_pixelShader;
  std::unique_ptr<RenderDescriptorSet> m_samplerSet;
  std::unique_ptr<RenderPipelineLayout> m_pipelineLayout;
  std::unique_ptr<RenderPipeline> m_pipeline;
  std::unique_ptr<RenderPipeline> m_msaaPipeline;
  std::unique_ptr<RenderPipeline> m_compositePipeline;
  std::unique_ptr<RenderTexture> m_msaaTarget;
  std::unique_ptr<RenderTexture> m_resolveTexture;
  std::unique_ptr<RenderFramebuffer> m_msaaFramebuffer;
  std::unique_ptr<RenderDescriptorSet> m_resolveSet;
  std::unique_ptr<RenderBuffer> m_screenTriangle;
  std::unique_ptr<RenderCommandQueue> m_copyQueue;
  std::unique_ptr<RenderCommandList> m_copyList;
  std::unique_ptr<RenderCommandFence> m_copyFence;
  std::unique_ptr<RenderBuffer> m_uploadBuffer;
  uint64_t m_uploadCapacity = 0;
  RenderCommandList* m_commandList = nullptr;
  std::vector<std::unique_ptr<RenderBuffer>> m_retiredBuffers;
  moodycamel::ConcurrentQueue<ImageFromBytes> m_imageQueue{1024};
  std::unordered_map<std::string, ImageFromBytes> m_images;
  ImageLoader m_imageLoader;
};

} // namespace easel
