/*
 * Picks Direct3D 12 resource states for buffers and textures from barrier stages, accesses,
 * layouts and resource flags. It also decides which barrier a state change needs and sets a new
 * buffer's starting state, width and resource flags. A caller computes the next state with a
 * BarrierState function, then passes its tracked state and that result to the matching
 * BarrierAction function.
 */
#include "easel/ResourceStateTables.h"

#include "easel/RenderCommandList.h"

namespace easel
{

uint32_t BufferBarrierState(uint32_t stages, uint32_t access, uint32_t bufferFlags)
{
  using namespace RenderBarrierStage;
  // Checks run in order and the first match wins, so an acceleration-structure buffer keeps its
  // own state whatever the stages or access.
  if (bufferFlags & RenderBufferFlag::ACCELERATION_STRUCTURE)
  {
    return ResourceState::RAYTRACING_ACCELERATION_STRUCTURE;
  }
  // The copy cases need exact matches: a stage set of COPY plus GRAPHICS, or an access of READ and
  // WRITE together, skips both of them.
  if (stages == COPY && access == RenderBufferAccess::WRITE)
  {
    return ResourceState::COPY_DEST;
  }
  if (stages == COPY && access == RenderBufferAccess::READ)
  {
    return ResourceState::COPY_SOURCE;
  }
  if ((bufferFlags & RenderBufferFlag::UNORDERED_ACCESS) && (access & RenderBufferAccess::WRITE))
  {
    return ResourceState::UNORDERED_ACCESS;
  }
  // A read by graphics and compute together needs both shader-resource bits set at once.
  if (access == RenderBufferAccess::READ && stages == (GRAPHICS | COMPUTE))
  {
    return ResourceState::NON_PIXEL_SHADER_RESOURCE | ResourceState::PIXEL_SHADER_RESOURCE;
  }
  if (access == RenderBufferAccess::READ && stages == GRAPHICS)
  {
    if (bufferFlags & (RenderBufferFlag::VERTEX | RenderBufferFlag::CONSTANT))
    {
      return ResourceState::VERTEX_AND_CONSTANT_BUFFER;
    }
    if (bufferFlags & RenderBufferFlag::INDEX)
    {
      return ResourceState::INDEX_BUFFER;
    }
    return ResourceState::PIXEL_SHADER_RESOURCE;
  }
  // Anything unmatched falls to COMMON, for example a compute-only read of a plain buffer.
  return ResourceState::COMMON;
}

uint32_t TextureBarrierState(uint32_t stages, RenderTextureLayout layout, uint32_t textureFlags)
{
  using namespace RenderBarrierStage;
  switch (layout)
  {
  case RenderTextureLayout::GENERAL:
    return (textureFlags & RenderTextureFlag::UNORDERED_ACCESS) ? ResourceState::UNORDERED_ACCESS
                                                                : ResourceState::COMMON;
  case RenderTextureLayout::SHADER_READ:
    if (stages == GRAPHICS)
    {
      return ResourceState::PIXEL_SHADER_RESOURCE;
    }
    if (stages == COMPUTE)
    {
      return ResourceState::NON_PIXEL_SHADER_RESOURCE;
    }
    // Any stage set other than graphics alone or compute alone, including NONE, gets both
    // shader-resource bits.
    return ResourceState::NON_PIXEL_SHADER_RESOURCE | ResourceState::PIXEL_SHADER_RESOURCE;
  case RenderTextureLayout::COLOR_WRITE:
    return ResourceState::RENDER_TARGET;
  case RenderTextureLayout::DEPTH_WRITE:
    return ResourceState::DEPTH_WRITE;
  case RenderTextureLayout::DEPTH_READ:
    // Depth-read adds both shader-resource bits to the depth state, so one state covers read-only
    // depth and shader reads.
    return ResourceState::DEPTH_READ | ResourceState::NON_PIXEL_SHADER_RESOURCE | ResourceState::PIXEL_SHADER_RESOURCE;
  case RenderTextureLayout::COPY_SOURCE:
    return ResourceState::COPY_SOURCE;
  case RenderTextureLayout::COPY_DEST:
    return ResourceState::COPY_DEST;
  case RenderTextureLayout::RESOLVE_SOURCE:
    return ResourceState::RESOLVE_SOURCE;
  case RenderTextureLayout::RESOLVE_DEST:
    return ResourceState::RESOLVE_DEST;
  case RenderTextureLayout::PRESENT:
    return ResourceState::PRESENT;
  default:
    return ResourceState::COMMON;
  }
}

BarrierAction BufferBarrierAction(uint32_t current, uint32_t next, uint32_t bufferFlags, bool copyList)
{
  if (copyList)
  {
    return BarrierAction::NONE;
  }
  if (current != next)
  {
    return BarrierAction::TRANSITION;
  }
  // Equal states still emit a UAV barrier for UAV or acceleration-structure buffers, so successive
  // writes are ordered; for example, UNORDERED_ACCESS to UNORDERED_ACCESS on a UAV buffer.
  if (bufferFlags & (RenderBufferFlag::UNORDERED_ACCESS | RenderBufferFlag::ACCELERATION_STRUCTURE))
  {
    return BarrierAction::UNORDERED_ACCESS;
  }
  return BarrierAction::NONE;
}

BarrierAction TextureBarrierAction(uint32_t current, uint32_t next, uint32_t textureFlags, bool copyList)
{
  if (copyList)
  {
    return BarrierAction::NONE;
  }
  if (current != next)
  {
    return BarrierAction::TRANSITION;
  }
  return (textureFlags & RenderTextureFlag::UNORDERED_ACCESS) ? BarrierAction::UNORDERED_ACCESS : BarrierAction::NONE;
}

uint32_t InitialBufferState(const RenderBufferDesc& desc)
{
  uint32_t state = (desc.flags & RenderBufferFlag::ACCELERATION_STRUCTURE)
                       ? uint32_t(ResourceState::RAYTRACING_ACCELERATION_STRUCTURE)
                       : uint32_t(ResourceState::COMMON);
  // Upload buffers add the generic read bits and readback buffers add COPY_DEST; an acceleration
  // structure on an upload heap gets 0x400000 | 0xAC3 = 0x400AC3.
  if (desc.heapType == RenderHeapType::UPLOAD)
  {
    state |= ResourceState::GENERIC_READ_STATE;
  }
  else if (desc.heapType == RenderHeapType::READBACK)
  {
    state |= ResourceState::COPY_DEST;
  }
  return state;
}

uint64_t BufferResourceWidth(const RenderBufferDesc& desc)
{
  if (desc.flags & RenderBufferFlag::CONSTANT)
  {
    // Rounded up to a multiple of 256: 300 bytes become 512, exactly 256 stays 256, and 0 stays 0.
    return (desc.size + 255) / 256 * 256;
  }
  return desc.size;
}

uint32_t BufferResourceFlags(uint32_t bufferFlags)
{
  constexpr uint32_t unordered = RenderBufferFlag::ACCELERATION_STRUCTURE |
                                 RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH | RenderBufferFlag::UNORDERED_ACCESS;
  return (bufferFlags & unordered) ? 0x4u : 0x0u;
}

} // namespace easel
