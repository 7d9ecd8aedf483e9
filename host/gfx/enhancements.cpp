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
  std::atomic<int> fog_mode{0};
  std::atomic<float> fog_start{0.7f};

  std::mutex dd_mutex;
  std::string dd_mode = "full";
  std::atomic<float> dd_factor{64.0f};
  std::atomic<bool> dd_full{true};
  std::atomic<bool> dd_logged{false};
  std::atomic<bool> dd_bigger{true};

  std::atomic<bool> hud_placement{false};
  std::atomic<bool> hud_widescreen{false};
};

EnhancementState s_state;

} // namespace

bool fog::is_valid_mode(std::string_view mode)
{
  return mode == "original" || mode == "soft" || mode == "off";
}

void fog::set_mode(std::string_view mode, float start)
{
  s_state.fog_mode.store(mode == "off" ? 2 : mode == "soft" ? 1 : 0);
  if (start > 0.0f && start < 1.0f)
    s_state.fog_start.store(start);
}

std::string fog::mode_name()
{
  const int mode = s_state.fog_mode.load();
  if (mode <= 0)
    return "original";
  return mode == 1 ? "soft" : "off";
}

float fog::soft_start()
{
  return s_state.fog_start.load();
}

bool dd::is_valid_mode(std::string_view mode)
{
  return mode == "original" || mode == "2x" || mode == "4x" || mode == "full" || mode == "far" || mode == "max";
}

void dd::set_mode(std::string_view mode)
{
  if (!is_valid_mode(mode))
    return;
  if (mode == "far")
    mode = "2x";
  else if (mode == "max")
    mode = "4x";
  const float factor = mode == "2x" ? 2.0f : mode == "4x" ? 4.0f : mode == "full" ? 64.0f : 1.0f;
  {
    std::lock_guard lock(s_state.dd_mutex);
    s_state.dd_mode.assign(mode);
  }
  s_state.dd_factor.store(factor);
  s_state.dd_full.store(mode == "full");
  apply_target(factor);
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
  reset_state();
}

bool hud::is_supported()
{
  return true;
}

bool hud::placement_on()
{
  return s_state.hud_placement.load();
}

bool hud::widescreen_on()
{
  return s_state.hud_widescreen.load();
}

void hud::set_mode(bool placement, bool widescreen)
{
  s_state.hud_placement.store(placement);
  s_state.hud_widescreen.store(widescreen);
}

} // namespace vesk
