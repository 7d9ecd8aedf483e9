#pragma once

namespace Kiln
{
class BufferUploader;
class PresentQueue;
class RenderWorker;
class ShaderCache;
class ShaderLibrary;
class TextureCache;
class WorkloadQueue;
struct EmulatorConfiguration;
struct EnhancementConfiguration;
struct UserConfiguration;

// What the state's parts borrow from the application: the queues, the uploaders of a frame's draw data and of its
// transforms, the "Framebuffer Graphics" worker that copies them to the GPU, the shader library, the shader and
// texture caches and the configurations. Without the worker and the workload queue the full sync only records;
// without the present queue screen updates do nothing.
struct FrameServices
{
  // The configurations start as defaults that live as long as the program.
  FrameServices();

  WorkloadQueue* workloadQueue = nullptr;
  PresentQueue* presentQueue = nullptr;
  BufferUploader* drawDataUploader = nullptr;
  BufferUploader* transformUploader = nullptr;
  RenderWorker* framebufferWorker = nullptr;
  ShaderCache* shaderCache = nullptr;
  const ShaderLibrary* shaderLibrary = nullptr;
  TextureCache* textureCache = nullptr;
  const UserConfiguration* userConfig;
  const EmulatorConfiguration* emulatorConfig;
  const EnhancementConfiguration* enhancementConfig;
};
} // namespace Kiln
