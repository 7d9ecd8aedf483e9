// "ui click #ID" as the command leaves it for the menu, answered through the menu's frames.
#pragma once

#include "host/ui/menu_state.h"

#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace vesk::ui::test
{

// Runs frame until the menu answers the click (at most 20 frames); Pending when it never did.
inline SharedState::ClickLookup click_by_id(const std::string& id, const std::function<void()>& frame)
{
  SharedState& s = shared();
  {
    std::lock_guard lock(s.click_mutex);
    s.pending_click_id = id;
    s.click_lookup = SharedState::ClickLookup::Pending;
  }
  for (int i = 0; i < 20; ++i)
  {
    frame();
    std::lock_guard lock(s.click_mutex);
    if (s.click_lookup != SharedState::ClickLookup::Pending)
      return std::exchange(s.click_lookup, SharedState::ClickLookup::None);
  }
  return SharedState::ClickLookup::Pending;
}

} // namespace vesk::ui::test
