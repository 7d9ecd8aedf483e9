#pragma once

#include "easel/RenderResources.h"
#include "easel/RenderTypes.h"

#include <cstdint>

// Direct3D 12 resource states chosen from the interface's barrier stages, accesses and layouts, and what a barrier
// from a tracked state to a new one emits. Numbers are the D3D12_RESOURCE_STATES values.
namespace easel
{

namespace ResourceState
{
enum Bits : uint32_t
{
  COMMON = 0x0,
  VERTEX_AND_CONSTANT_BUFFER = 0x1,
  INDEX_BUFFER = 0x2,
  RENDER_TARGET = 0x4,
  UNORDERED_ACCESS = 0x8,
  DEPTH_WRITE = 0x10,
  DEPTH_READ = 0x20,
  NON_PIXEL_SHADER_RESOURCE = 0x40,
  PIXEL_SHADER_RESOURCE = 0x80,
  COPY_DEST = 0x400,
  COPY_SOURCE = 0x800,
  RESOLVE_DEST = 0x1000,
  RESOLVE_SOURCE = 0x2000,
  GENERIC_READ_STATE = 0xAC3,
  RAYTRACING_ACCELERATION_STRUCTURE = 0x400000,
  PRESENT = 0x0,
};
}

// State of a buffer used with access (RenderBufferAccess bits) by stages (RenderBarrierStage bits).
uint32_t BufferBarrierState(uint32_t stages, uint32_t access, uint32_t bufferFlags);

// State of a texture in layout used by stages.
uint32_t TextureBarrierState(uint32_t stages, RenderTextureLayout layout, uint32_t textureFlags);

enum class BarrierAction
{
  NONE,
  TRANSITION,
  UNORDERED_ACCESS,
};

// What moving a buffer from its tracked state to next emits on a list (copy lists emit nothing).
BarrierAction BufferBarrierAction(uint32_t current, uint32_t next, uint32_t bufferFlags, bool copyList);
BarrierAction TextureBarrierAction(uint32_t current, uint32_t next, uint32_t textureFlags, bool copyList);

// The state a new buffer starts in.
uint32_t InitialBufferState(const RenderBufferDesc& desc);

// Bytes of the buffer resource: constant buffers are made a multiple of 256 bytes wide.
uint64_t BufferResourceWidth(const RenderBufferDesc& desc);

// D3D12_RESOURCE_FLAGS of a buffer: unordered access for acceleration structures, their scratch and UAV buffers.
uint32_t BufferResourceFlags(uint32_t bufferFlags);

} // namespace easel
