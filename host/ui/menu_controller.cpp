/*
 * Runs the settings menu's ImGui context on the present thread: frame is called every frame, reads
 * the open flag and queued input from the shared state, and decides whether to draw the menu, the
 * first-start hint or a notice. Input goes first to the pages' listener, then to the controller's
 * own focus rules for arrows, Tab, D-pad, left stick and shoulders, which write requests that the
 * next layout's page build acts on; the rest passes to ImGui through easel. Pending presses are
 * laid out before the next event is routed, so each acts on the focus it found. A click asked for
 * by widget id moves through lookup, scrolling, move, press and release over several frames and is
 * answered after layout.
 */
#include "host/ui/menu_controller.h"

#include "common/console.h"
#include "common/file_replace.h"
#include "common/own_files.h"
#include "common/platform.h"
#include "easel/imgui/ImGuiSdlInput.h"
#include "easel/imgui/UiLock.h"
#include "host/ui/menu_state.h"
#include "host/ui/ui.h"

#include <SDL.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <imgui.h>
#include <imgui_freetype.h>
#include <optional>

namespace vesk::ui
{
namespace
{

constexpr float s_font_pixels = 32.0f; // at 1080 lines; scaled with the framebuffer height

// What the menu's texts may hold beyond Latin-1 (names of controllers, folders and mods): Latin Extended, Greek,
// Cyrillic, punctuation, currency, arrows, mathematical and technical signs, shapes, symbols and dingbats.
// 16-bit ImWchar stops at U+FFFF, so emoji past it cannot show.
constexpr ImWchar s_text_ranges[] = {
    0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x052F, 0x2000, 0x206F, 0x20A0, 0x20CF,
    0x2100, 0x214F, 0x2190, 0x23FF, 0x25A0, 0x27BF, 0xFFFD, 0xFFFD, 0,
};

struct Face
{
  const char* path;
  bool fallback;         // merged into the face before it for the glyphs that one lacks
  const ImWchar* ranges; // null: Latin-1
};
// The regular face and its fallback draw every text; the others are kept to Latin-1.
constexpr Face s_faces[] = {
    {"fonts/LatoLatin-Regular.ttf", false, s_text_ranges}, {"fonts/DejaVuSans.ttf", true, s_text_ranges},
    {"fonts/LatoLatin-Italic.ttf", false, nullptr},        {"fonts/LatoLatin-Bold.ttf", false, nullptr},
    {"fonts/LatoLatin-BoldItalic.ttf", false, nullptr},
};

// Maps D-pad buttons to arrow keycodes so pad and keyboard share nav_key; 0 means not a direction,
// which callers test as false.
int dpad_key(int button)
{
  switch (button)
  {
  case SDL_CONTROLLER_BUTTON_DPAD_UP:
    return SDLK_UP;
  case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
    return SDLK_DOWN;
  case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
    return SDLK_LEFT;
  case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
    return SDLK_RIGHT;
  default:
    return 0;
  }
}

// The menu's look at 1080 lines, scaled to the framebuffer's height.
ImGuiStyle menu_style(float ratio)
{
  ImGuiStyle style;
  ImGui::StyleColorsDark(&style);
  style.WindowPadding = ImVec2(28.0f, 22.0f);
  style.FramePadding = ImVec2(14.0f, 8.0f);
  style.ItemSpacing = ImVec2(14.0f, 10.0f);
  style.CellPadding = ImVec2(6.0f, 3.0f);
  style.WindowRounding = 10.0f;
  style.FrameRounding = 6.0f;
  style.ScrollbarSize = 18.0f;
  style.WindowBorderSize = 0.0f;
  ImVec4* colours = style.Colors;
  colours[ImGuiCol_WindowBg] = ImVec4(0.06f, 0.07f, 0.10f, 0.95f);
  colours[ImGuiCol_ChildBg] = ImVec4(0.0f, 0.0f, 0.0f, 0.0f);
  colours[ImGuiCol_Text] = ImVec4(0.94f, 0.95f, 0.97f, 1.0f);
  colours[ImGuiCol_TextDisabled] = ImVec4(0.62f, 0.65f, 0.72f, 1.0f);
  colours[ImGuiCol_FrameBg] = ImVec4(0.14f, 0.16f, 0.21f, 1.0f);
  colours[ImGuiCol_Button] = ImVec4(0.18f, 0.21f, 0.28f, 1.0f);
  colours[ImGuiCol_ButtonHovered] = ImVec4(0.26f, 0.31f, 0.42f, 1.0f);
  colours[ImGuiCol_ButtonActive] = ImVec4(0.30f, 0.40f, 0.62f, 1.0f);
  colours[ImGuiCol_SliderGrab] = ImVec4(0.30f, 0.46f, 0.78f, 1.0f);
  colours[ImGuiCol_Separator] = ImVec4(0.24f, 0.27f, 0.34f, 1.0f);
  colours[ImGuiCol_ScrollbarBg] = ImVec4(0.0f, 0.0f, 0.0f, 0.0f);
  // Sizes scale with the height but never below a quarter, so a tiny framebuffer still gets usable
  // padding; colours are not scaled.
  style.ScaleAllSizes(std::max(ratio, 0.25f));
  return style;
}

const char* kind_tag(const Widget* widget)
{
  if (widget == nullptr)
    return "(none)";
  switch (widget->kind)
  {
  case WidgetKind::Tab:
    return "tab";
  case WidgetKind::Button:
    return "button";
  case WidgetKind::Toggle:
    return "toggle";
  case WidgetKind::Select:
    return "select";
  case WidgetKind::Slider:
    return "input";
  }
  return "(none)";
}

} // namespace

std::filesystem::path hint_marker_path(const std::filesystem::path& settings_folder)
{
  return settings_folder / "ui-hint-shown";
}

const OwnFiles s_own_files([](const OwnFolders& folders)
                           { return std::vector<std::filesystem::path>{hint_marker_path(folders.settings)}; });

HintTimes schedule_hint(const std::filesystem::path& settings_folder, const char* switch_value, std::int64_t now)
{
  const std::filesystem::path marker = hint_marker_path(settings_folder);
  // A switch value starting with '1' shows the hint on every start, even when the marker exists.
  const bool always = switch_value != nullptr && switch_value[0] == '1';
  std::error_code error;
  if (!always && std::filesystem::exists(marker, error))
    return {};
  // Only a missing switch writes the marker, so by default the hint shows once; any other switch
  // value leaves the marker as it is.
  if (switch_value == nullptr)
    replace_file(marker, std::string_view("1\n"));
  return {now + hint_show_after_ns, now + hint_hide_after_ns};
}

// m_models gets the chosen clock rather than the argument, so it never receives null.
MenuController::MenuController(Clock clock) : m_clock(clock != nullptr ? clock : now_ns), m_models(m_clock)
{
  easel::UiContextScope scope(nullptr);
  m_context = ImGui::CreateContext();
  ImGui::SetCurrentContext(m_context);
  ImGuiIO& io = ImGui::GetIO();
  // No imgui.ini and no log file, so nothing of ImGui's window state is saved between runs.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  // One focus rule: the menu's own. ImGui's keyboard and pad navigation stay off.
  io.ConfigFlags &= ~(ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad);
  // Lets ImGui emit draw commands with vertex offsets, so large meshes need not be split to fit
  // 16-bit indices.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  io.BackendPlatformName = "vesk-ui";
  io.BackendRendererName = "easel";
  io.SetClipboardTextFn = platform::set_clipboard_text;
  io.GetClipboardTextFn = platform::clipboard_text;
}

MenuController::~MenuController()
{
  easel::UiContextScope scope(m_context);
  ImGui::DestroyContext(m_context);
}

void MenuController::load_fonts(const std::filesystem::path& ui_folder)
{
  easel::UiContextScope scope(m_context);
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  // Clearing first lets load_fonts run again without stacking faces on the old ones.
  atlas.Clear();
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  int loaded = 0;
  for (const Face& face : s_faces)
  {
    const std::filesystem::path path = ui_folder / face.path;
    ImFontConfig config;
    // The fallback merges only once an earlier face has loaded; if the regular face is missing,
    // DejaVu becomes a standalone font instead of merging into nothing.
    config.MergeMode = face.fallback && loaded > 0;
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error) &&
        atlas.AddFontFromFileTTF(platform::path_to_utf8(path).c_str(), s_font_pixels, &config, face.ranges) != nullptr)
      ++loaded;
    else
      print_error_flush("[vesk-ui] font missing: %s\n", face.path);
  }
  // With no face found at all, ImGui's built-in font at 16 px keeps the menu readable.
  if (loaded == 0)
  {
    ImFontConfig config;
    config.SizePixels = s_font_pixels * 0.5f;
    atlas.AddFontDefault(&config);
  }
  atlas.Build();
}

void MenuController::font_pixels(const unsigned char*& pixels, int& width, int& height)
{
  easel::UiContextScope scope(m_context);
  unsigned char* data = nullptr;
  // The RGBA pixels belong to the atlas; the caller gets a view, not a copy.
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&data, &width, &height);
  pixels = data;
}

void MenuController::set_font_texture(std::uint64_t handle)
{
  easel::UiContextScope scope(m_context);
  // Goes through uintptr_t so the 64-bit handle converts to ImTextureID whether that is a pointer
  // or an integer type.
  ImGui::GetIO().Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(handle)));
}

void MenuController::set_hint(const HintTimes& times)
{
  m_hint = times;
  SharedState& s = shared();
  s.hint_show_ns = times.show_at;
  s.hint_hide_ns = times.hide_at;
  // A zero hide time means no hint, matching schedule_hint's empty result.
  s.hint_scheduled = times.hide_at != 0;
}

void MenuController::connect_models()
{
  // The returned listener is what route_events and frame call for page events, open changes and
  // per-frame work.
  m_listener = connect_pages(m_models, m_pages);
}

void MenuController::switch_tab(int index)
{
  if (index < 0 || index >= tab_count)
    return;
  m_active_tab = index;
  // Focus lands on the new tab's own tab widget, so a tab change by shoulder, Page Up/Down or Q/E
  // leaves focus on the tab row.
  m_requests.focus = vesk::ui::pages()[static_cast<std::size_t>(index)].tab_id;
}

void MenuController::step_tab(int delta)
{
  switch_tab(step_tab_index(m_active_tab, delta, tab_count));
}

bool MenuController::activate_focused()
{
  const Widget* focused = m_registry.find(m_requests.focus);
  // Nothing is activated without a focus, and a focused slider ignores activation; false lets
  // Enter or Space go on to ImGui. A focus id with no widget yet still counts.
  if (m_requests.focus.empty() || (focused != nullptr && focused->kind == WidgetKind::Slider))
    return false;
  m_requests.activate = m_requests.focus;
  return true;
}

void MenuController::move_focus_to(const std::string& id)
{
  if (id.empty())
    return;
  m_requests.focus = id;
  // Focus and scroll together, so keyboard navigation brings the newly focused widget into view on
  // the next layout.
  m_requests.scroll_to = id;
}

void MenuController::nav_key(int keycode)
{
  // Arrow navigation needs a focused widget to start from; without one, arrows do nothing here.
  if (m_requests.focus.empty())
    return;
  if (keycode == SDLK_UP || keycode == SDLK_DOWN)
  {
    move_focus_to(move_focus_vertical(m_registry, m_requests.focus, keycode == SDLK_DOWN));
    return;
  }
  if (keycode != SDLK_LEFT && keycode != SDLK_RIGHT)
    return;
  // Left and Right switch tabs on the tab row, step a select's or a slider's value, and otherwise move along
  // the row's slots and buttons.
  const bool right = keycode == SDLK_RIGHT;
  const Widget* focused = m_registry.find(m_requests.focus);
  if (focused == nullptr)
    return;
  switch (focused->kind)
  {
  case WidgetKind::Tab:
  {
    const std::vector<PageDef>& defs = vesk::ui::pages();
    // Steps from the index of the focused tab widget, not from m_active_tab.
    for (int tab = 0; tab < tab_count; ++tab)
    {
      if (focused->id == defs[static_cast<std::size_t>(tab)].tab_id)
        switch_tab(step_tab_index(tab, right ? 1 : -1, tab_count));
    }
    return;
  }
  case WidgetKind::Select:
  case WidgetKind::Slider:
    // Steps add up until the next layout, where the page applies them to the focused select or
    // slider; layout then resets them to 0.
    m_requests.key_step += right ? 1 : -1;
    return;
  default:
    move_focus_to(move_focus_in_row(m_registry, m_requests.focus, right));
    return;
  }
}

void MenuController::release_held_key()
{
  m_held_key = 0;
}

void MenuController::nav_press(int button)
{
  switch (button)
  {
  case SDL_CONTROLLER_BUTTON_A:
    activate_focused();
    return;
  case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER:
    step_tab(1);
    return;
  case SDL_CONTROLLER_BUTTON_LEFTSHOULDER:
    step_tab(-1);
    return;
  default:
    break;
  }
  if (const int key = dpad_key(button))
  {
    nav_key(key);
    // Remembers the direction for repeat: frame calls nav_key again once key_repeat_delay_ns has
    // passed, then every key_repeat_interval_ns until release.
    m_held_key = key;
    m_repeat_at = m_clock() + key_repeat_delay_ns;
  }
}

void MenuController::nav_release(int button)
{
  const int key = dpad_key(button);
  // Only the held direction's release stops the repeat; letting go of another D-pad button leaves
  // it running.
  if (key != 0 && key == m_held_key)
    release_held_key();
}

void MenuController::stick(int axis_value, int& direction, int negative_button, int positive_button)
{
  // Turns left-stick motion into D-pad presses: when the direction changes sign, the old direction
  // is released before the new one is pressed, so key repeat follows the stick.
  const int next = stick_direction(axis_value, direction);
  if (next == direction)
    return;
  if (direction != 0)
    nav_release(direction < 0 ? negative_button : positive_button);
  direction = next;
  if (next != 0)
    nav_press(next < 0 ? negative_button : positive_button);
}

void MenuController::print_mouse_down(const SDL_Event& event, float scale_x, float scale_y, const WindowSizes& window,
                                      int width, int height) const
{
  // Debug output only: compares the widget under the last recorded mouse position with the one
  // under the click's scaled point.
  const Widget* hover = m_registry.at(m_mouse_x, m_mouse_y);
  const Widget* at_point = m_registry.at(float(event.button.x) * scale_x, float(event.button.y) * scale_y);
  print_flush("[vesk-ui] mouse down at %d,%d (scale %.2f,%.2f, context %dx%d, sdl window %dx%d, pixels %dx%d): "
              "hover=%s#%s, at-point=%s#%s\n",
              event.button.x, event.button.y, double(scale_x), double(scale_y), width, height, window.points_w,
              window.points_h, window.pixels_w, window.pixels_h, kind_tag(hover),
              hover != nullptr ? hover->id.c_str() : "", kind_tag(at_point),
              at_point != nullptr ? at_point->id.c_str() : "");
}

void MenuController::route(const SDL_Event& event, float scale_x, float scale_y, const WindowSizes& window, int width,
                           int height)
{
  ImGuiIO& io = ImGui::GetIO();
  switch (event.type)
  {
  case SDL_CONTROLLERAXISMOTION:
    // Pad input sets pad_help; keyboard and mouse input clear it.
    m_requests.pad_help = true;
    if (event.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX)
      stick(event.caxis.value, m_stick_x, SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    else if (event.caxis.axis == SDL_CONTROLLER_AXIS_LEFTY)
      stick(event.caxis.value, m_stick_y, SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    return;
  case SDL_CONTROLLERBUTTONDOWN:
    m_requests.pad_help = true;
    nav_press(event.cbutton.button);
    return;
  case SDL_CONTROLLERBUTTONUP:
    nav_release(event.cbutton.button);
    return;
  case SDL_KEYDOWN:
  {
    m_requests.pad_help = false;
    const SDL_Keycode key = event.key.keysym.sym;
    // Enter, keypad Enter and Space activate the focused widget once per press; when activation is
    // refused the key goes on below.
    if (event.key.repeat == 0 && (key == SDLK_RETURN || key == SDLK_KP_ENTER || key == SDLK_SPACE) &&
        activate_focused())
      return;
    // With Ctrl, Alt or GUI held, navigation keys are left to ImGui.
    const bool modified = (event.key.keysym.mod & (KMOD_CTRL | KMOD_ALT | KMOD_GUI)) != 0;
    if (!modified)
    {
      switch (key)
      {
      case SDLK_UP:
      case SDLK_DOWN:
      case SDLK_LEFT:
      case SDLK_RIGHT:
        nav_key(key);
        return;
      case SDLK_TAB:
        // Tab moves forward and Shift+Tab backward.
        move_focus_to(move_focus_linear(m_registry, m_requests.focus, (event.key.keysym.mod & KMOD_SHIFT) == 0));
        return;
      case SDLK_PAGEUP:
      case SDLK_q:
        step_tab(-1);
        return;
      case SDLK_PAGEDOWN:
      case SDLK_e:
        step_tab(1);
        return;
      default:
        break;
      }
    }
    easel::applySdlEvent(event, scale_x, scale_y);
    return;
  }
  case SDL_KEYUP:
  case SDL_TEXTINPUT:
    easel::applySdlEvent(event, scale_x, scale_y);
    return;
  case SDL_MOUSEMOTION:
    easel::applySdlEvent(event, scale_x, scale_y);
    // Kept for print_mouse_down, in ImGui's coordinates after scaling.
    m_mouse_x = io.MousePos.x;
    m_mouse_y = io.MousePos.y;
    return;
  case SDL_MOUSEWHEEL:
  case SDL_MOUSEBUTTONDOWN:
  case SDL_MOUSEBUTTONUP:
    m_requests.pad_help = false;
    easel::applySdlEvent(event, scale_x, scale_y);
    if (event.type == SDL_MOUSEBUTTONDOWN && std::getenv("VESK_MENU_DEBUG") != nullptr)
      print_mouse_down(event, scale_x, scale_y, window, width, height);
    return;
  default:
    return;
  }
}

void MenuController::take_click_request()
{
  SharedState& s = shared();
  std::lock_guard lock(s.click_mutex);
  if (s.pending_click_id.empty())
    return;
  // Clearing before the swap leaves the shared request empty, so each click is taken once; a newer
  // request replaces one still in progress.
  m_click_id.clear();
  m_click_id.swap(s.pending_click_id);
  m_click_stage = ClickStage::Lookup;
  m_click_frames = 0;
}

void MenuController::feed_click()
{
  if (m_click_id.empty())
    return;
  ImGuiIO& io = ImGui::GetIO();
  // One stage per frame, so ImGui sees the pointer arrive, the button go down and the button go up
  // in separate frames, like a real click.
  switch (m_click_stage)
  {
  case ClickStage::Move:
    m_mouse_x = m_click_x;
    m_mouse_y = m_click_y;
    io.MousePos = ImVec2(m_click_x, m_click_y);
    m_click_stage = ClickStage::Press;
    return;
  case ClickStage::Press:
    m_requests.pad_help = false;
    io.MouseDown[0] = true;
    m_click_stage = ClickStage::Release;
    return;
  case ClickStage::Release:
    io.MouseDown[0] = false;
    m_click_stage = ClickStage::Applied;
    return;
  default:
    return;
  }
}

void MenuController::click_after_layout(const WindowSizes& window)
{
  // Scrolling takes a layout to ask for and one to show: a few frames at most.
  constexpr int max_frames = 6;
  if (m_click_id.empty())
    return;
  // An applied click, or a menu that is closed, answers the request and drops it; a stage from
  // Move to Release waits for feed_click.
  if (m_click_stage == ClickStage::Applied || !m_last_open)
  {
    // A menu that is not open (or closed before the release) has no control to press.
    answer_click(m_click_stage == ClickStage::Applied ? SharedState::ClickLookup::Applied
                                                      : SharedState::ClickLookup::NotOpen);
    m_click_id.clear();
    return;
  }
  if (m_click_stage != ClickStage::Lookup)
    return;
  const Widget* widget = m_registry.find(m_click_id);
  if (widget == nullptr)
  {
    print_flush("[vesk-ui] click: no element #%s\n", m_click_id.c_str());
    answer_click(SharedState::ClickLookup::Missing);
    m_click_id.clear();
    return;
  }
  // A widget out of view is scrolled to for up to six frames; after that it is clicked wherever
  // its rect says.
  if (!widget->in_view && m_click_frames < max_frames)
  {
    ++m_click_frames;
    m_requests.scroll_to = m_click_id;
    return;
  }
  m_click_x = widget->rect.x + widget->rect.width * 0.5f;
  m_click_y = widget->rect.y + widget->rect.height * 0.5f;
  // Pixels back to window points, for the log only: a 2560-pixel framebuffer in a 1280-point
  // window halves x, so a centre at 800 prints 400.
  const int x = window.pixels_w > 0 ? int(float(window.points_w) * m_click_x / float(window.pixels_w)) : 0;
  const int y = window.pixels_h > 0 ? int(float(window.points_h) * m_click_y / float(window.pixels_h)) : 0;
  print_flush("[vesk-ui] click #%s at %d,%d (window points)\n", m_click_id.c_str(), x, y);
  m_click_stage = ClickStage::Move;
}

bool MenuController::notice_visible()
{
  if (!m_notice_source)
    return false;
  Notice notice = m_notice_source();
  // A new count restarts the window of notice_shown_frames game frames; the same count keeps the
  // old one.
  if (notice.count != m_notice.count)
    m_notice_until = notice.game_frame + notice_shown_frames;
  m_notice = std::move(notice);
  return !m_notice.text.empty() && m_notice.game_frame < m_notice_until;
}

void MenuController::layout(int width, int height, bool open, bool hint, bool notice, easel::ImGuiDrawCopy* out)
{
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(float(width), float(height));
  // A fixed 60 Hz step for ImGui, whatever the real frame rate.
  io.DeltaTime = 1.0f / 60.0f;
  const float ratio = float(height) / 1080.0f;
  // Style and font scale are rebuilt only when the height changes; at 720 lines the ratio is
  // 0.667, so the font is 32 × 0.667 = 21.3, rounded to 21, a scale of 21/32.
  if (ratio != m_ratio)
  {
    m_ratio = ratio;
    ImGui::GetStyle() = menu_style(ratio);
    // Whole pixels for the font, so that rows of controls stack without overlapping by a fraction.
    io.FontGlobalScale = std::max(1.0f, std::round(s_font_pixels * ratio)) / s_font_pixels;
  }
  ImGui::NewFrame();
  if (open)
  {
    // The pages read m_requests (focus, activate, key_step, scroll_to) while building and can set
    // a tab switch or close.
    m_pages.build(m_active_tab, m_registry, m_requests);
  }
  if (notice)
  {
    draw_notice(m_notice.text);
  }
  if (hint)
  {
    const char* text = "Press Esc or Back for the settings menu";
    const ImVec2 size = ImGui::CalcTextSize(text);
    const ImVec2 padding = ImGui::GetStyle().WindowPadding;
    ImGui::SetNextWindowPos(
        ImVec2((io.DisplaySize.x - size.x) * 0.5f - padding.x, io.DisplaySize.y * 0.9f - size.y - padding.y * 2.0f));
    ImGui::Begin("hint", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoNav);
    ImGui::TextUnformatted(text);
    ImGui::End();
  }
  ImGui::Render();
  if (out != nullptr)
    out->assign(*ImGui::GetDrawData());
  // ImGui keeps the wheel delta until it is cleared; clearing after the frame makes each wheel
  // event scroll once.
  io.MouseWheel = 0.0f;
  io.MouseWheelH = 0.0f;
  m_laid_out_tab = m_active_tab;
  // Requests set during the build are applied after rendering, so they show in the next layout;
  // then the one-shot requests are cleared while the focus stays.
  if (m_requests.switch_to_tab >= 0)
    switch_tab(m_requests.switch_to_tab);
  if (m_requests.close)
    close_menu();
  m_requests.activate.clear();
  m_requests.scroll_to.clear();
  m_requests.key_step = 0;
  m_requests.switch_to_tab = -1;
  m_requests.close = false;
}

void MenuController::lay_out_what_acted(int width, int height)
{
  // Lays out only when an activation, a key step or a tab change is waiting; these layouts draw
  // nothing, since out is null.
  if (m_requests.activate.empty() && m_requests.key_step == 0 && m_active_tab == m_laid_out_tab)
    return;
  layout(width, height, true, false, false, nullptr);
}

void MenuController::route_events(int width, int height, const WindowSizes& window)
{
  // Points to pixels: a 1280-point window with 2560 pixels gives a scale of 2.
  const float scale_x = window.points_w > 0 ? float(window.pixels_w) / float(window.points_w) : 1.0f;
  const float scale_y = window.points_h > 0 ? float(window.pixels_h) / float(window.points_h) : 1.0f;
  for (const SDL_Event& event : m_events)
  {
    // What the events before this one did is laid out first: each press acts once, on the control focused when it
    // came, and the keys after it find the page as it left it.
    lay_out_what_acted(width, height);
    // The listener sees each event first; when it returns true, navigation and ImGui never see the
    // event.
    if (m_listener.event && m_listener.event(event))
      continue;
    route(event, scale_x, scale_y, window, width, height);
  }
}

void MenuController::take_events_before_close(int width, int height, const WindowSizes& window)
{
  easel::UiContextScope scope(m_context);
  // Drains the shared queue, laying out after each batch, so every press handed over before the
  // close takes effect.
  while (shared().events.size() > 0)
  {
    take_events(m_events);
    route_events(width, height, window);
    layout(width, height, true, false, false, nullptr);
  }
}

bool MenuController::frame(int width, int height, const WindowSizes& window, easel::ImGuiDrawCopy& out)
{
  SharedState& s = shared();
  const bool open = s.open_flag.load();
  const std::int64_t now = m_clock();
  // The presses handed to the menu before it closed (Escape closes it on the main thread) act before the close,
  // however many frames they would have waited for.
  if (!open && m_last_open)
    take_events_before_close(width, height, window);
  // Each open or close drops key repeat; opening also starts on the first tab and ends the hint
  // for good.
  if (open != m_last_open)
  {
    m_last_open = open;
    release_held_key();
    if (open)
    {
      switch_tab(0);
      m_hint.hide_at = 0;
      s.hint_hide_ns = 0;
    }
    if (m_listener.open_changed)
      m_listener.open_changed(open);
  }

  s.frames.fetch_add(1);
  take_click_request();
  // exchange takes a tab request once and leaves -1, meaning none.
  const int tab = s.pending_tab.exchange(-1);
  if (tab >= 0)
    switch_tab(tab);

  // A closed menu is handed nothing: what comes while it shows again waits for the frame that sees it open.
  m_events.clear();
  if (open)
    take_events(m_events);
  const bool hint = !open && m_hint.show_at != 0 && now >= m_hint.show_at && now < m_hint.hide_at;
  // The open menu covers the game and the notice; the notice's time runs on behind it.
  const bool notice = notice_visible() && !open;
  const bool draw = open || hint || notice;
  // ImGui is touched only for a frame that shows something: a closed menu costs no lock.
  std::optional<easel::UiContextScope> scope;
  if (draw)
    scope.emplace(m_context);
  if (open)
  {
    route_events(width, height, window);
    // Pending presses are laid out first so the repeat moves from where they left focus; adding
    // the interval to m_repeat_at rather than to now keeps repeats evenly spaced.
    if (m_held_key != 0 && now >= m_repeat_at)
    {
      lay_out_what_acted(width, height);
      nav_key(m_held_key);
      m_repeat_at += key_repeat_interval_ns;
    }
    feed_click();
    if (m_listener.frame)
      m_listener.frame();
  }

  s.hint_shown = hint;
  s.overlay_shown = draw;
  if (draw)
    layout(width, height, open, hint, notice, &out);
  if (open)
  {
    s.active_tab = m_active_tab;
    std::lock_guard lock(s.state_mutex);
    // The focus id, a string, is written under state_mutex for readers of the shared state.
    s.focus_id = m_requests.focus;
  }
  // After the state is published: the "ui" command that waits on a click reads it next.
  click_after_layout(window);
  return draw;
}

} // namespace vesk::ui
