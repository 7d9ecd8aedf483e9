// A Kiln State over a fixture RDRAM image, with its interpreter and the task view the host's passes see.
#pragma once

#include "kiln/hle/DisplayListInterpreter.h"
#include "kiln/hle/State.h"
#include "kiln/public/Renderer.h"
#include "tests/host/gfx/passes/dl_fixture.h"

namespace vesk::test
{

// A Kiln State over the image, with its interpreter and task view.
struct KilnSide
{
  explicit KilnSide(Rdram& rdram) : state(rdram.bytes.data(), s_rdram_size, &mi, nullptr)
  {
    state.interpreter = &interpreter;
  }

  std::uint32_t mi = 0;
  Kiln::State state;
  Kiln::DisplayListInterpreter interpreter;
  Kiln::TaskView view{state};
};

} // namespace vesk::test
