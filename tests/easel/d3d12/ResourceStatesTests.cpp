/*
 * Checks the table functions that choose a resource state and a barrier kind for buffers and
 * textures, and the start state, width and resource flags of a new buffer. Barrier states come
 * from the stage, access and flag bits a barrier carries. Each test walks a table of inputs
 * through one function and prints the inputs on a mismatch so the failing row can be found.
 * Expected values are either named ResourceState members or raw numbers compared as given.
 */
#include "easel/RenderCommandList.h"
#include "easel/ResourceStateTables.h"

#include <gtest/gtest.h>

namespace
{

using namespace easel;
namespace Stage = RenderBarrierStage;
namespace Access = RenderBufferAccess;
namespace BufferFlag = RenderBufferFlag;
namespace State = ResourceState;

// Row order matters. The acceleration-structure flag wins over a copy write. A copy write or read
// gives its copy state whatever the flags, and copy mixed with compute falls back to COMMON. For
// graphics reads CONSTANT wins over INDEX, so CONSTANT|INDEX gives VERTEX_AND_CONSTANT_BUFFER
// rather than INDEX_BUFFER.
TEST(ResourceStateTables, BufferStatesFollowTheFirstRuleThatApplies)
{
  struct Case
  {
    uint32_t stages, access, flags, expected;
  };
  // A compute read of a FORMATTED buffer and a graphics write to a VERTEX buffer match no specific
  // rule and end in COMMON. The GRAPHICS|COMPUTE vertex read expects a raw value compared as
  // given.
  const Case cases[] = {
      {Stage::COPY, Access::WRITE, BufferFlag::ACCELERATION_STRUCTURE, State::RAYTRACING_ACCELERATION_STRUCTURE},
      {Stage::COPY, Access::WRITE, BufferFlag::NONE, State::COPY_DEST},
      {Stage::COPY, Access::READ, BufferFlag::UNORDERED_ACCESS, State::COPY_SOURCE},
      {Stage::COPY | Stage::COMPUTE, Access::WRITE, BufferFlag::NONE, State::COMMON},
      {Stage::COMPUTE, Access::WRITE, BufferFlag::UNORDERED_ACCESS, State::UNORDERED_ACCESS},
      {Stage::COMPUTE, Access::READ | Access::WRITE, BufferFlag::UNORDERED_ACCESS, State::UNORDERED_ACCESS},
      {Stage::GRAPHICS | Stage::COMPUTE, Access::READ, BufferFlag::VERTEX, 0xC0},
      {Stage::GRAPHICS, Access::READ, BufferFlag::VERTEX, State::VERTEX_AND_CONSTANT_BUFFER},
      {Stage::GRAPHICS, Access::READ, BufferFlag::CONSTANT | BufferFlag::INDEX, State::VERTEX_AND_CONSTANT_BUFFER},
      {Stage::GRAPHICS, Access::READ, BufferFlag::INDEX, State::INDEX_BUFFER},
      {Stage::GRAPHICS, Access::READ, BufferFlag::FORMATTED, State::PIXEL_SHADER_RESOURCE},
      {Stage::COMPUTE, Access::READ, BufferFlag::FORMATTED, State::COMMON},
      {Stage::GRAPHICS, Access::WRITE, BufferFlag::VERTEX, State::COMMON},
  };
  for (const Case& c : cases)
  {
    // The streamed inputs label the failing row, since EXPECT_EQ keeps going through the rest of
    // the table.
    EXPECT_EQ(BufferBarrierState(c.stages, c.access, c.flags), c.expected)
        << "stages " << c.stages << " access " << c.access << " flags " << c.flags;
  }
}

// Layout picks the state first, then stages and flags refine it: GENERAL is UNORDERED_ACCESS only
// with the texture's UNORDERED_ACCESS flag and COMMON otherwise, while SHADER_READ splits by
// stage.
TEST(ResourceStateTables, TextureStatesByLayoutAndStages)
{
  struct Case
  {
    uint32_t stages;
    RenderTextureLayout layout;
    uint32_t flags, expected;
  };
  // Stage::NONE with SHADER_READ expects the same raw value as GRAPHICS|COMPUTE.
  // RenderTextureLayout(11), a value no named layout in this table uses, falls to COMMON.
  const Case cases[] = {
      {Stage::GRAPHICS, RenderTextureLayout::UNKNOWN, 0, State::COMMON},
      {Stage::COMPUTE, RenderTextureLayout::GENERAL, RenderTextureFlag::UNORDERED_ACCESS, State::UNORDERED_ACCESS},
      {Stage::COMPUTE, RenderTextureLayout::GENERAL, 0, State::COMMON},
      {Stage::GRAPHICS, RenderTextureLayout::SHADER_READ, 0, State::PIXEL_SHADER_RESOURCE},
      {Stage::COMPUTE, RenderTextureLayout::SHADER_READ, 0, State::NON_PIXEL_SHADER_RESOURCE},
      {Stage::GRAPHICS | Stage::COMPUTE, RenderTextureLayout::SHADER_READ, 0, 0xC0},
      {Stage::NONE, RenderTextureLayout::SHADER_READ, 0, 0xC0},
      {Stage::GRAPHICS, RenderTextureLayout::COLOR_WRITE, 0, State::RENDER_TARGET},
      {Stage::GRAPHICS, RenderTextureLayout::DEPTH_WRITE, 0, State::DEPTH_WRITE},
      {Stage::GRAPHICS, RenderTextureLayout::DEPTH_READ, 0, 0xE0},
      {Stage::COPY, RenderTextureLayout::COPY_SOURCE, 0, State::COPY_SOURCE},
      {Stage::COPY, RenderTextureLayout::COPY_DEST, 0, State::COPY_DEST},
      {Stage::COPY, RenderTextureLayout::RESOLVE_SOURCE, 0, State::RESOLVE_SOURCE},
      {Stage::COPY, RenderTextureLayout::RESOLVE_DEST, 0, State::RESOLVE_DEST},
      {Stage::NONE, RenderTextureLayout::PRESENT, 0, State::PRESENT},
      {Stage::GRAPHICS, RenderTextureLayout(11), 0, State::COMMON},
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(TextureBarrierState(c.stages, c.layout, c.flags), c.expected) << "layout " << uint32_t(c.layout);
  }
}

// The last argument marks a copy list.
TEST(ResourceStateTables, BarrierActionsFromTrackedState)
{
  using A = BarrierAction;
  // Copy lists never emit, whatever the states.
  EXPECT_EQ(BufferBarrierAction(State::COMMON, State::COPY_DEST, BufferFlag::NONE, true), A::NONE);
  EXPECT_EQ(TextureBarrierAction(State::COMMON, State::COPY_DEST, RenderTextureFlag::UNORDERED_ACCESS, true), A::NONE);

  // On other lists a changed state gives TRANSITION. An unchanged state gives UNORDERED_ACCESS
  // only for buffers flagged UNORDERED_ACCESS or ACCELERATION_STRUCTURE, and NONE otherwise, as
  // the INDEX_BUFFER row shows.
  EXPECT_EQ(BufferBarrierAction(State::COMMON, State::COPY_DEST, BufferFlag::NONE, false), A::TRANSITION);
  EXPECT_EQ(BufferBarrierAction(State::UNORDERED_ACCESS, State::UNORDERED_ACCESS, BufferFlag::UNORDERED_ACCESS, false),
            A::UNORDERED_ACCESS);
  EXPECT_EQ(BufferBarrierAction(State::RAYTRACING_ACCELERATION_STRUCTURE, State::RAYTRACING_ACCELERATION_STRUCTURE,
                                BufferFlag::ACCELERATION_STRUCTURE, false),
            A::UNORDERED_ACCESS);
  EXPECT_EQ(BufferBarrierAction(State::INDEX_BUFFER, State::INDEX_BUFFER, BufferFlag::INDEX, false), A::NONE);

  // Textures follow the same rule: RENDER_TARGET to the raw state is a change and transitions,
  // COMMON kept on an UNORDERED_ACCESS texture gets a UAV barrier, and a kept RENDER_TARGET needs
  // nothing.
  EXPECT_EQ(TextureBarrierAction(State::RENDER_TARGET, 0xC0, RenderTextureFlag::RENDER_TARGET, false), A::TRANSITION);
  EXPECT_EQ(TextureBarrierAction(State::COMMON, State::COMMON, RenderTextureFlag::UNORDERED_ACCESS, false),
            A::UNORDERED_ACCESS);
  EXPECT_EQ(TextureBarrierAction(State::RENDER_TARGET, State::RENDER_TARGET, RenderTextureFlag::RENDER_TARGET, false),
            A::NONE);
}

// The start state depends on heap type and flags. The expected values are raw numbers compared as
// given; DEFAULT and GPU_UPLOAD heaps with ordinary flags start at zero.
TEST(ResourceStateTables, NewBuffersStartStateAndWidth)
{
  struct Case
  {
    RenderHeapType heap;
    uint32_t flags;
    uint32_t expectedState;
  };
  const Case cases[] = {
      {RenderHeapType::UPLOAD, BufferFlag::VERTEX, 0xAC3},
      {RenderHeapType::READBACK, BufferFlag::NONE, 0x400},
      {RenderHeapType::DEFAULT, BufferFlag::ACCELERATION_STRUCTURE, 0x400000},
      {RenderHeapType::DEFAULT, BufferFlag::UNORDERED_ACCESS, 0x0},
      {RenderHeapType::GPU_UPLOAD, BufferFlag::CONSTANT, 0x0},
  };
  for (const Case& c : cases)
  {
    // Only heap type and flags are set; the other desc fields keep their defaults.
    RenderBufferDesc desc;
    desc.heapType = c.heap;
    desc.flags = c.flags;
    EXPECT_EQ(InitialBufferState(desc), c.expectedState) << uint32_t(c.heap) << " " << c.flags;
  }

  // Constant buffers round their width up to a multiple of 256: 100 becomes 256 and 512 stays 512.
  // A buffer without the CONSTANT flag keeps its size of 100.
  RenderBufferDesc constant;
  constant.size = 100;
  constant.flags = BufferFlag::CONSTANT;
  EXPECT_EQ(BufferResourceWidth(constant), 256u);
  constant.size = 512;
  EXPECT_EQ(BufferResourceWidth(constant), 512u);
  RenderBufferDesc plain;
  plain.size = 100;
  EXPECT_EQ(BufferResourceWidth(plain), 100u);

  // UNORDERED_ACCESS and ACCELERATION_STRUCTURE_SCRATCH each give the same raw resource flag, and
  // VERTEX adds nothing to it. ACCELERATION_STRUCTURE_INPUT with STORAGE gives none.
  EXPECT_EQ(BufferResourceFlags(BufferFlag::ACCELERATION_STRUCTURE_SCRATCH), 0x4u);
  EXPECT_EQ(BufferResourceFlags(BufferFlag::UNORDERED_ACCESS | BufferFlag::VERTEX), 0x4u);
  EXPECT_EQ(BufferResourceFlags(BufferFlag::ACCELERATION_STRUCTURE_INPUT | BufferFlag::STORAGE), 0x0u);
}

} // namespace
