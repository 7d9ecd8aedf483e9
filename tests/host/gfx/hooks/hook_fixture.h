// Game memory with the active code class's addresses and stand-ins for the game functions that the
// render hooks call (through get_function), each recording its calls.
#pragma once

#include "host/core/host_state.h"
#include "host/core/version.h"
#include "host/gfx/bridge.h"
#include "host/gfx/hooks/draw_distance.h"
#include "host/gfx/hooks/game_hooks.h"
#include "tests/support/guest_memory.h"
#include "xrt/overlays.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <vector>

namespace vesk::test
{

using GameFunction = std::function<void(std::uint8_t*, xrt_context*)>;

inline std::map<GameSymbol, GameFunction>& game_functions()
{
  static std::map<GameSymbol, GameFunction> s_functions;
  return s_functions;
}

inline std::vector<GameSymbol>& game_calls()
{
  static std::vector<GameSymbol> s_calls;
  return s_calls;
}

template <GameSymbol S> void game_trampoline(std::uint8_t* rdram, xrt_context* ctx)
{
  game_calls().push_back(S);
  auto& functions = game_functions();
  const auto it = functions.find(S);
  if (it != functions.end() && it->second)
    it->second(rdram, ctx);
}

// SetUp resets the host and render modules, activates the first code class's table, binds every
// game function the hooks call to its trampoline and saves the host options; TearDown restores
// those options.
class HookFixture : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The host's records and every render-enhancement module start fresh.
    reset_host_core();
    gfx::reset_gfx();
    // One static record is registered again on each SetUp, and the first table entry is activated,
    // so the game's addresses come from it.
    static CodeClassRecord s_record;
    s_record.name = "us";
    add_code_class(&s_record);
    version_table_begin()->activate();
    game_functions().clear();
    game_calls().clear();
    using S = GameSymbol;
    bind<S::View_SetFrustum>();
    bind<S::View_ComputeCullPlanes>();
    bind<S::SceneObjects_Draw>();
    bind<S::World_DrawDeferredItems>();
    bind<S::Mesh_PassBegin>();
    bind<S::Mesh_PassEnd>();
    bind<S::Mem_Alloc>();
    bind<S::Gfx_SetupCourse>();
    bind<S::World_SetVisibilityInBox>();
    bind<S::World_FindItem>();
    bind<S::World_DrawItems>();
    bind<S::Trig_SkipCommand>();
    // The options are saved before verbose is turned off, so tests may change them freely.
    m_options = g_host_options;
    g_host_options.verbose = false;
    dd::reset_state();
  }
  void TearDown() override
  {
    g_host_options = m_options;
    dd::reset_state();
  }

  template <GameSymbol S> static void bind()
  {
    // Calls to the symbol's address now go to the trampoline instead of the game function.
    xrt::overlays::register_function_override(symbol_value(S), game_trampoline<S>);
  }
  static std::uint32_t at(GameSymbol symbol) { return symbol_value(symbol); }
  static void on(GameSymbol symbol, GameFunction function) { game_functions()[symbol] = std::move(function); }
  static std::size_t calls(GameSymbol symbol)
  {
    return static_cast<std::size_t>(std::count(game_calls().begin(), game_calls().end(), symbol));
  }

  GuestMemory m_mem;
  HostOptions m_options;
};

} // namespace vesk::test
