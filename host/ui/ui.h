// The settings menu's services for start-up, the renderer bridge and the command channel.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

struct SDL_Window;

namespace Kiln
{
class Overlay;
} // namespace Kiln

namespace vesk::ui
{

// Remembers the menu's documents folder (resources + "ui") and the settings folder.
void set_ui_folders(const std::filesystem::path& ui_folder, const std::filesystem::path& settings_folder);
const std::filesystem::path& ui_folder();
const std::filesystem::path& settings_folder();
// The marker the menu writes in the settings folder once its hint was shown.
std::filesystem::path hint_marker_path(const std::filesystem::path& settings_folder);
// The game window, set once when it is made.
void set_ui_window(SDL_Window* window);

// What the renderer draws when asked for 1 << i samples per pixel, at entry i (1 to 16 samples); 0 while no renderer
// is set up, when the menu takes each count as drawn as asked. The renderer bridge hands them over once its renderer
// is set up and withdraws them (all 0) before it ends it. Any thread.
using SamplesDrawn = std::array<std::uint32_t, 5>;
void set_samples_drawn(const SamplesDrawn& drawn);
// The samples per pixel drawn when asked for samples, as handed over (as asked without a renderer).
std::uint32_t samples_drawn(std::uint32_t samples);

// The menu as the renderer's overlay, one for the process (the bridge adds it to each renderer it makes): made ready
// on set-up's thread once the renderer's device exists (its context, fonts, renderer and hint), offered every window
// event first unless another overlay holds the keyboard, drawn over every presented frame (and over captures while
// it shows), released when the renderer ends.
const std::shared_ptr<Kiln::Overlay>& menu_overlay();

// Texts of the "ui state" line that belong to start-up's settings: the graphics description and the cheats that
// are on (space separated). Set once by start-up; until then both read empty.
struct StateTexts
{
  std::string (*graphics)() = nullptr;
  std::string (*cheats_on)() = nullptr;
};
void set_state_texts(const StateTexts& texts);

// The command channel's "ui" command: args is the line after "ui " (empty when there is nothing more); the reply
// is one line without the channel's prefix, or empty for a click by id, which the menu answers through the reply
// function once it has applied the click.
std::string ctl_ui_command(std::string_view args);
// The channel's reply for the answers that come later (set once by start-up; until then they go unanswered).
void set_click_reply(void (*reply)(std::string_view text));

} // namespace vesk::ui
