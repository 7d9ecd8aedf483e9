#include "host/gfx/enhancements.h"

#include <atomic>

namespace vesk
{
namespace
{

struct EnhancementState
{
  std::atomic<int> fog_mode{0};
  std::atomic<float> fog_start{0.7f};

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
