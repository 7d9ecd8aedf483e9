/*
 * Keeps the draw-distance mode and buffer choice set by the graphics settings and pushes each
 * accepted mode into the shared draw-distance state through apply_target. The mode string sits
 * under a mutex because it is copied whole; the factor and the full, logged and buffer flags are
 * atomics read without it.
 */
#include "host/gfx/enhancements.h"

#include "common/console.h"
#include "host/gfx/draw_distance.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace vesk
{
namespace
{

struct EnhancementState
{
  std::mutex dd_mutex;
  std::string dd_mode = "full";
  std::atomic<float> dd_factor{64.0f};
  std::atomic<bool> dd_full{true};
  std::atomic<bool> dd_logged{false};
  std::atomic<bool> dd_bigger{true};
};

EnhancementState s_state;

} // namespace

bool dd::is_valid_mode(std::string_view mode)
{
  return mode == "original" || mode == "2x" || mode == "4x" || mode == "full" || mode == "far" || mode == "max";
}

void dd::set_mode(std::string_view mode)
{
  if (!is_valid_mode(mode))
    return;
  // far and max are stored as 2x and 4x, so mode() never returns the aliases.
  if (mode == "far")
    mode = "2x";
  else if (mode == "max")
    mode = "4x";
  // original maps to 1 and full to 64.
  const float factor = mode == "2x" ? 2.0f : mode == "4x" ? 4.0f : mode == "full" ? 64.0f : 1.0f;
  {
    std::lock_guard lock(s_state.dd_mutex);
    s_state.dd_mode.assign(mode);
  }
  s_state.dd_factor.store(factor);
  s_state.dd_full.store(mode == "full");
  apply_target(factor);
  // Nothing is printed while only original has been chosen; once a mode above 1 has been printed,
  // every later change, original included, is printed too.
  if (factor > 1.0f || s_state.dd_logged.load())
  {
    s_state.dd_logged.store(true);
    print_flush("[vesk] draw distance: %.*s (far plane x%.1f%s)\n", static_cast<int>(mode.size()), mode.data(), factor,
                "");
  }
}

std::string dd::mode()
{
  std::lock_guard lock(s_state.dd_mutex);
  return s_state.dd_mode;
}

float dd::far_plane_factor()
{
  return s_state.dd_factor.load();
}

bool dd::is_full()
{
  return s_state.dd_full.load();
}

bool dd::is_valid_buffers(std::string_view buffers)
{
  return buffers == "original" || buffers == "bigger";
}

void dd::set_buffers(std::string_view buffers)
{
  // An unknown name leaves the buffer choice unchanged.
  if (is_valid_buffers(buffers))
    s_state.dd_bigger.store(buffers == "bigger");
}

std::string dd::buffers_name()
{
  return s_state.dd_bigger.load() ? "bigger" : "original";
}

bool dd::is_supported()
{
  return true;
}

void dd::reset()
{
  {
    std::lock_guard lock(s_state.dd_mutex);
    s_state.dd_mode = "full";
  }
  s_state.dd_factor.store(64.0f);
  s_state.dd_full.store(true);
  s_state.dd_logged.store(false);
  s_state.dd_bigger.store(true);
  // The shared draw-distance values go back to their start values as well.
  reset_state();
}

} // namespace vesk
