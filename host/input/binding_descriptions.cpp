/*
 * Turns input bindings and live controller state into readable words: SDL scancode names for keys,
 * fixed words in SDL's button and axis order for controller inputs, and a numeric fallback for
 * anything out of range.
 */
#include "host/input/binding_descriptions.h"

#include <SDL.h>

namespace vesk::input
{
namespace
{

constexpr const char* s_button_words[] = {
    "A",           "B",     "X",        "Y",        "Back",     "Guide",      "Start",
    "L3",          "R3",    "LB",       "RB",       "D-pad up", "D-pad down", "D-pad left",
    "D-pad right", "Share", "Paddle 1", "Paddle 2", "Paddle 3", "Paddle 4",   "Touchpad",
};
static_assert(std::size(s_button_words) == SDL_CONTROLLER_BUTTON_MAX);

// By axis number: the positive and the negative direction.
constexpr const char* s_axis_words[][2] = {
    {"L-stick right", "L-stick left"}, {"L-stick down", "L-stick up"}, {"R-stick right", "R-stick left"},
    {"R-stick down", "R-stick up"},    {"LT", "LT (released)"},        {"RT", "RT (released)"},
};
static_assert(std::size(s_axis_words) == SDL_CONTROLLER_AXIS_MAX);

// About half the axis range, 16384 of 32767.
constexpr Sint16 s_held_threshold = 0x4000;

} // namespace

std::vector<std::string> binding_texts(int input, bool keyboard_column)
{
  std::vector<std::string> texts;
  if (input < 0 || input >= input_total)
    return texts;
  for (const Binding& b : bindings_of(input))
  {
    // keyboard_column picks only key bindings; false picks every other kind.
    if ((b.kind == binding_key) == keyboard_column)
      texts.push_back(binding_to_field(b));
  }
  return texts;
}

std::string describe_binding(const Binding& binding)
{
  switch (binding.kind)
  {
  case binding_key:
  {
    const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(binding.code));
    // An empty scancode name falls back to the number, as "key 200".
    return name && *name ? std::string(name) : "key " + std::to_string(binding.code);
  }
  case binding_button:
    if (binding.code >= 0 && binding.code < SDL_CONTROLLER_BUTTON_MAX)
      return s_button_words[binding.code];
    return "button " + std::to_string(binding.code);
  case binding_axis:
  {
    // Axis codes are signed and one-based: 1 is axis 0 positive, "L-stick right"; -2 is axis 1
    // negative, "L-stick up"; 0 names no axis.
    const int number = (binding.code < 0 ? -binding.code : binding.code) - 1;
    if (binding.code != 0 && number < SDL_CONTROLLER_AXIS_MAX)
      return s_axis_words[number][binding.code > 0 ? 0 : 1];
    return "axis " + std::to_string(binding.code);
  }
  default:
    return "";
  }
}

std::string describe_field(std::string_view field)
{
  const std::optional<Binding> b = parse_field(field);
  // A field that does not parse is shown as its own text.
  return b ? describe_binding(*b) : std::string(field);
}

std::string describe_held(SDL_GameController* controller)
{
  // Joins every held button and every axis past the threshold with " + "; empty when nothing is
  // held.
  std::string text;
  const auto add = [&text](const std::string& words)
  {
    if (!text.empty())
      text += " + ";
    text += words;
  };
  for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b)
  {
    if (SDL_GameControllerGetButton(controller, static_cast<SDL_GameControllerButton>(b)))
      add(s_button_words[b]);
  }
  for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a)
  {
    const Sint16 value = SDL_GameControllerGetAxis(controller, static_cast<SDL_GameControllerAxis>(a));
    if (value > s_held_threshold)
      add(s_axis_words[a][0]);
    else if (value < -s_held_threshold && a <= SDL_CONTROLLER_AXIS_RIGHTY)
      add(s_axis_words[a][1]);
  }
  return text;
}

} // namespace vesk::input
