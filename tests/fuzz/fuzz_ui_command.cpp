// libFuzzer harness: command-channel lines through the menu's "ui" command and the event filter it feeds, then the
// queue the menu's next frame would take.
#include "host/ui/menu_state.h"
#include "host/ui/ui.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  vesk::ui::reset_shared();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty())
  {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // The channel hands over the text after "ui ".
    if (line.substr(0, 3) == "ui ")
      vesk::ui::ctl_ui_command(line.substr(3));
    else
      vesk::ui::ctl_ui_command(line);
  }
  vesk::ui::shared().events.clear();
  return 0;
}
