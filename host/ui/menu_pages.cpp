/*
 * Lays out the settings menu with ImGui and records every control it draws, so that focus, clicks
 * and tests can find them. `pages()` builds the fixed list of tabs and their rows once.
 * `MenuPages::bind` turns each row's variable names into bindings through the binder, and must run
 * before `build` can show values. Each `build` clears the `WidgetRegistry` and lays out the panel
 * from top to bottom: the title and Close button, the tab row, the active page's rows in a
 * scrolling child, then the status and help lines. `PageBuilder` does the per-control work: it
 * reads `FrameRequests` (focus, activate, key_step, scroll_to) and writes back focus, tab switches
 * and close, which the caller acts on after the layout. `draw_notice` lays out a separate,
 * input-less window for one error line.
 */
#include "host/ui/menu_pages.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <imgui.h>

namespace vesk::ui
{
namespace
{

// The focus outline and the accent (headings, the active tab's underline) share one colour.
constexpr ImU32 s_focus_colour = IM_COL32(255, 196, 64, 255);
constexpr ImU32 s_error_colour = IM_COL32(255, 110, 100, 255);
constexpr ImU32 s_accent_colour = IM_COL32(255, 196, 64, 255);

// Widths in font heights: the widest a control grows, and the least it needs beside its label.
constexpr float s_control_ems = 16.0f;
// `build` drops the label column when the longest label plus this many font heights does not fit
// beside the scrollbar.
constexpr float s_min_control_ems = 9.0f;

// Shown as the bottom line when the page's status gives no help text of its own;
// `requests.pad_help` picks the pad line instead.
const char* s_keyboard_help =
    "Esc: close    Arrows/Tab: move    Enter: select    Left/Right: change    PgUp/PgDn: tabs";
const char* s_pad_help = "Back/B: close    D-pad: move    A: select    Left/Right: change    LB/RB: tabs";

RowDef row(const char* id, const char* label, const char* model, ControlKind kind, std::vector<Choice> choices = {})
{
  RowDef def;
  def.id = id;
  def.label = label;
  def.model = model;
  // The row's value is bound under its own id, so the id must match the model's variable name.
  def.variable = id;
  def.kind = kind;
  def.choices = std::move(choices);
  return def;
}

// A row that the command line can set for one run: a press changes what later runs get, and its note says so.
RowDef overridable(RowDef def, const char* note_variable, const char* saved_variable)
{
  // With saved_variable bound, toggles and sliders start a press from the saved value instead of
  // the value shown.
  def.note_variable = note_variable;
  def.saved_variable = saved_variable;
  return def;
}

// A select that shows the variable's text, when there is one, instead of its choice.
RowDef shown_as(RowDef def, const char* shown_variable)
{
  def.shown_variable = shown_variable;
  return def;
}

std::vector<RowDef> general_rows()
{
  return {
      overridable(row("skip_intro", "Skip intro", "general_model", ControlKind::Toggle), "note_skip_intro",
                  "saved_skip_intro"),
      overridable(row("show_fps", "Show FPS", "general_model", ControlKind::Toggle), "note_show_fps", "saved_show_fps"),
  };
}

std::vector<RowDef> graphics_rows()
{
  constexpr const char* model = "graphics_model";
  constexpr ControlKind select = ControlKind::Select;
  return {
      // "custom" is shown as it reads but cannot be chosen: stepping goes between the named presets.
      row("gfx_preset", "Preset", model, select,
          {{"original", "Original", "As the N64 showed it: 4:3, its draw distance and frame rate"},
           {"enhanced", "Enhanced", "Widescreen, the whole course in view, 60 frames a second"},
           {"custom", "Custom", "Your own choice of the settings below", false}}),
      row("aspect", "Aspect ratio", model, select,
          {{"original", "Original", "4:3, as on the N64"},
           {"16:9", "16:9", "Widescreen"},
           {"21:9", "21:9", "Ultra-wide"},
           {"expand", "Expand", "Follows the window's shape"}}),
      row("hud", "HUD", model, select,
          {{"original", "Original", "Where the N64 put it"},
           {"16:9", "16:9", "At the edges of a 16:9 picture"},
           {"expand", "Expand", "At the edges of the window"}}),
      row("split", "Split screen", model, select,
          {{"original", "Original", "Two-player views keep the N64's shape"},
           {"wide", "Wide", "Two-player views widen with the screen"}}),
      row("border", "Border", model, select,
          {{"original", "Original", "The game's black border around the picture"},
           {"fill", "Fill", "The picture reaches the screen's edges"}}),
      row("draw_distance", "Draw distance", model, select,
          {{"original", "Original", "As far as the N64 drew"},
           {"2x", "2x", "Twice as far"},
           {"4x", "4x", "Four times as far"},
           {"full", "Full", "The whole course"}}),
      shown_as(row("msaa", "Anti-aliasing", model, select,
                   {{"0", "Off", "Hard edges"},
                    {"2", "2x", "Smoother edges"},
                    {"4", "4x", "Smooth edges"},
                    {"8", "8x", "Smoothest edges, the most work"}}),
               "msaa_shown"),
      row("window_mode", "Window mode", model, select, {{"windowed", "Windowed"}, {"fullscreen", "Fullscreen"}}),
      row("res_scale", "Resolution scale", model, select,
          {{"0", "Auto", "Follows the window's size"},
           {"1", "1x", "The N64's own resolution"},
           {"2", "2x", "Twice the N64's resolution"},
           {"3", "3x", "Three times the N64's resolution"},
           {"4", "4x", "Four times the N64's resolution"}}),
      row("refresh", "Frame rate", model, select,
          {{"original", "Original", "The game's own rate"},
           {"60", "60", "60 frames a second, in-between frames made up"},
           {"display", "Display", "The display's rate", false}}),
  };
}

std::vector<RowDef> sound_rows()
{
  // A 0..100 slider; a key step moves it by `step`, clamped to this range.
  RowDef volume = row("main_volume", "Volume", "sound_model", ControlKind::Slider);
  volume.min = 0;
  volume.max = 100;
  volume.step = 1;
  return {overridable(volume, "note_main_volume", "saved_main_volume")};
}

std::vector<RowDef> cheat_rows()
{
  struct Cheat
  {
    const char* key;
    const char* title;
    const char* note;
  };
  // The model names each cheat's texts after its key.
  static constexpr Cheat s_cheats[] = {
      {"unlock_levels", "title_unlock_levels", "note_unlock_levels"},
      {"perfect_balance", "title_perfect_balance", "note_perfect_balance"},
      {"slow_motion", "title_slow_motion", "note_slow_motion"},
      {"skip_to_restart", "title_skip_to_restart", "note_skip_to_restart"},
      {"always_special", "title_always_special", "note_always_special"},
  };
  std::vector<RowDef> rows;
  for (const Cheat& cheat : s_cheats)
  {
    // The key doubles as the fallback label, used only when the model binds no `label_variable`.
    RowDef def = row(cheat.key, cheat.key, "cheats_model", ControlKind::Toggle);
    def.label_variable = cheat.title;
    def.note_variable = cheat.note;
    rows.push_back(std::move(def));
  }
  return rows;
}

const Choice* find_choice(const RowDef& def, const std::string& current)
{
  // Exact string match on the value; null for a value no choice names, which `shown_value` then
  // prints itself.
  for (const Choice& choice : def.choices)
  {
    if (current == choice.value)
      return &choice;
  }
  return nullptr;
}

// The choosable choice after (or before) the current value, wrapping; the first (or last) one when the value is
// none of them.
const char* next_choice(const RowDef& def, const std::string& current, int delta)
{
  // Choices marked not choosable are shown when current but skipped when stepping. For example,
  // refresh at "display" (not choosable) is in no slot, so +1 gives "original" and -1 gives "60".
  std::vector<const Choice*> choosable;
  for (const Choice& choice : def.choices)
  {
    if (choice.choosable)
      choosable.push_back(&choice);
  }
  const int count = static_cast<int>(choosable.size());
  // No choosable choice: null, and the row then sets nothing.
  if (count == 0)
    return nullptr;
  for (int i = 0; i < count; ++i)
  {
    if (current == choosable[static_cast<std::size_t>(i)]->value)
      return choosable[static_cast<std::size_t>(step_tab_index(i, delta, count))]->value;
  }
  return delta < 0 ? choosable.back()->value : choosable.front()->value;
}

// The label of the value's choice, or a value the choices do not name with a capital first letter (kept in spare).
const char* shown_value(const RowDef& def, const std::string& current, std::string& spare)
{
  if (const Choice* choice = find_choice(def, current))
    return choice->label;
  // The returned pointer points into `spare`, so the caller must keep `spare` alive while it uses
  // the text. Only an ASCII lowercase first letter is raised: a value "auto" shows as "Auto".
  spare = current;
  if (!spare.empty() && spare[0] >= 'a' && spare[0] <= 'z')
    spare[0] = static_cast<char>(spare[0] - 'a' + 'A');
  return spare.c_str();
}

Rect item_rect()
{
  // The last ImGui item's screen rectangle, turned from corners into x, y, width and height.
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  return {min.x, min.y, max.x - min.x, max.y - min.y};
}

// The part of the current window that shows.
Rect window_view()
{
  const ImVec2 pos = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  return {pos.x, pos.y, size.x, size.y};
}

bool inside(const Rect& inner, const Rect& outer)
{
  // Half a pixel of slack lets a control flush with an edge, give or take rounding, count as in
  // view.
  constexpr float slack = 0.5f;
  return inner.x >= outer.x - slack && inner.y >= outer.y - slack && inner.right() <= outer.right() + slack &&
         inner.bottom() <= outer.bottom() + slack;
}

// How far an error text stands in from the margin, for the bar beside it.
float error_indent()
{
  // Three bar widths, with the bar drawn in the first of them. At a 20px font the bar is max(2, 3)
  // = 3, so the text stands 9 in.
  return std::max(2.0f, ImGui::GetFontSize() * 0.15f) * 3.0f;
}

// Text centred in [min, max] and clipped to it.
void centred_text(ImDrawList* draw, ImVec2 min, ImVec2 max, const char* text, ImU32 colour)
{
  const ImVec2 size = ImGui::CalcTextSize(text);
  // The x is never left of min.x, so text wider than the box starts at its left edge and is
  // clipped only on the right.
  const ImVec2 at(std::max(min.x, (min.x + max.x - size.x) * 0.5f), (min.y + max.y - size.y) * 0.5f);
  draw->PushClipRect(min, max, true);
  draw->AddText(at, colour, text);
  draw->PopClipRect();
}

// A wrapped line in the look of a page's status line: an error in the error colour with a bar in the margin.
void status_text(std::string_view text, bool error)
{
  if (error)
  {
    // A bar in the margin and the error colour.
    ImGui::Indent(error_indent());
    ImGui::PushStyleColor(ImGuiCol_Text, s_error_colour);
  }
  // A wrap position of 0 wraps at the window's right edge.
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  if (error)
  {
    // The bar spans from 3 to 2 bar widths left of the text, as tall as the wrapped text.
    const float bar = std::max(2.0f, ImGui::GetFontSize() * 0.15f);
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(min.x - bar * 3.0f, min.y), ImVec2(min.x - bar * 2.0f, max.y),
                                              s_error_colour);
    ImGui::PopStyleColor();
    ImGui::Unindent(error_indent());
  }
}

} // namespace

const std::vector<PageDef>& pages()
{
  // Built once on first use. The order fixes the tab indices 0..4 used by `tab_count`, `m_bound`,
  // `m_extensions` and `m_status`. Controls has no rows, so that page shows only what its
  // extension lays out.
  static const std::vector<PageDef> s_pages = {
      {"tab_general", "General", general_rows()},    {"tab_controls", "Controls", {}},
      {"tab_graphics", "Graphics", graphics_rows()}, {"tab_sound", "Sound", sound_rows()},
      {"tab_cheats", "Cheats", cheat_rows()},
  };
  return s_pages;
}

void MenuPages::set_page_extension(int tab, PageExtension extension)
{
  // An out-of-range tab is ignored.
  if (tab >= 0 && tab < tab_count)
    m_extensions[static_cast<std::size_t>(tab)] = std::move(extension);
}

void MenuPages::set_page_status(int tab, PageStatusSource source)
{
  if (tab >= 0 && tab < tab_count)
    m_status[static_cast<std::size_t>(tab)] = std::move(source);
}

RowBinding MenuPages::resolve(const char* model, const char* variable) const
{
  // No binder, or no variable named: an empty binding, which rows treat as absent (disabled value,
  // default label, no note).
  if (!m_binder || variable == nullptr || variable[0] == '\0')
    return {};
  return m_binder(model, variable);
}

void MenuPages::bind()
{
  // Rebuilds every page's bindings from scratch. Each row's bindings are resolved in the order
  // value, label, note, saved, shown.
  const std::vector<PageDef>& defs = pages();
  m_title = resolve("app_model", "game_title");
  for (std::size_t page = 0; page < defs.size(); ++page)
  {
    std::vector<RowBindings>& bound = m_bound[page];
    bound.clear();
    for (const RowDef& row : defs[page].rows)
    {
      bound.push_back({resolve(row.model, row.variable), resolve(row.model, row.label_variable),
                       resolve(row.model, row.note_variable), resolve(row.model, row.saved_variable),
                       resolve(row.model, row.shown_variable)});
    }
  }
}

void MenuPages::unbind()
{
  // Clears the title, the bindings, the extensions and the status sources. After this, rows show
  // "-" until `bind` runs again.
  m_title = {};
  for (std::vector<RowBindings>& bound : m_bound)
    bound.clear();
  for (PageExtension& extension : m_extensions)
    extension = {};
  for (PageStatusSource& source : m_status)
    source = {};
}

PageBuilder::PageBuilder(WidgetRegistry& registry, FrameRequests& requests, int page, float label_width)
    : m_registry(registry), m_requests(requests), m_page(page), m_group(page * 1000), m_label_width(label_width)
{
}

bool PageBuilder::activated(const char* id) const
{
  // An empty activate request never matches, not even an empty id.
  return !m_requests.activate.empty() && m_requests.activate == id;
}

void PageBuilder::record(const char* id, WidgetKind kind, const Rect& track, const RowDef* def, bool selected)
{
  // Every recorded control is a widget in the registry, with its screen rect and whether it lies
  // wholly inside the window's view.
  Widget& widget = m_registry.add();
  widget.id = id;
  widget.page = m_page;
  widget.group = m_group;
  widget.rect = item_rect();
  widget.in_view = inside(widget.rect, window_view());
  widget.kind = kind;
  widget.selected = selected;
  widget.track = track;
  if (def != nullptr)
  {
    widget.min = def->min;
    widget.max = def->max;
    widget.step = def->step;
  }
  // A left click moves focus before the outline check below, so the outline shows in the same
  // frame.
  if (ImGui::IsItemClicked(ImGuiMouseButton_Left))
    m_requests.focus = id;
  if (m_requests.focus == id)
  {
    // At a 20px font the pad is 1.6 and the outline is 3.2 thick, drawn just outside the control.
    const float pad = std::max(1.0f, ImGui::GetFontSize() * 0.08f);
    ImGui::GetWindowDrawList()->AddRect(ImVec2(widget.rect.x - pad, widget.rect.y - pad),
                                        ImVec2(widget.rect.right() + pad, widget.rect.bottom() + pad), s_focus_colour,
                                        ImGui::GetStyle().FrameRounding, 0, pad * 2.0f);
  }
  // Only page controls scroll; the header (page -1) never does.
  if (m_requests.scroll_to == id && m_page >= 0)
  {
    // Nearest: scroll only as far as brings the control into view.
    const Rect view = window_view();
    if (widget.rect.y < view.y)
      ImGui::SetScrollHereY(0.0f);
    else if (widget.rect.bottom() > view.bottom())
      ImGui::SetScrollHereY(1.0f);
  }
}

void PageBuilder::record_text(std::string_view text)
{
  const Rect rect = item_rect();
  // Only text wholly in view is recorded.
  if (inside(rect, window_view()))
    m_registry.add_text(rect, text);
}

void PageBuilder::label(std::string_view text)
{
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  record_text(text);
}

void draw_notice(std::string_view text)
{
  const ImGuiIO& io = ImGui::GetIO();
  const ImVec2 padding = ImGui::GetStyle().WindowPadding;
  // As wide as the line, up to the menu's margins, where it wraps; the menu's margin from the top.
  const float margin = std::floor(io.DisplaySize.y * 0.04f);
  const float line = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x + error_indent() + padding.x * 2.0f;
  const float width = std::ceil(std::min(line, io.DisplaySize.x - margin * 2.0f));
  ImGui::SetNextWindowPos(ImVec2(std::floor((io.DisplaySize.x - width) * 0.5f), margin));
  // A height of 0 lets the window fit the wrapped text.
  ImGui::SetNextWindowSize(ImVec2(width, 0.0f));
  // NoInputs keeps the notice from taking the mouse from the game underneath it.
  ImGui::Begin("notice", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoFocusOnAppearing);
  status_text(text, true);
  ImGui::End();
}

void PageBuilder::text(std::string_view text, bool error)
{
  // Empty text draws and records nothing.
  if (text.empty())
    return;
  status_text(text, error);
  record_text(text);
}

void PageBuilder::note(std::string_view text)
{
  if (text.empty())
    return;
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetColorU32(ImGuiCol_TextDisabled));
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  record_text(text);
}

void PageBuilder::heading(std::string_view text)
{
  ImGui::Spacing();
  ImGui::PushStyleColor(ImGuiCol_Text, s_accent_colour);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  record_text(text);
}

bool PageBuilder::button(const char* id, const std::string& label, bool same_row, float width)
{
  // Buttons on one row share a group; any other button starts a new one.
  if (!same_row)
    ++m_group;
  ImGui::PushID(id);
  // A negative width becomes -FLT_MIN, which ImGui takes as filling the rest of the row. The
  // PushID keeps buttons with the same label apart.
  const bool clicked = ImGui::Button(label.c_str(), ImVec2(width < 0.0f ? -FLT_MIN : width, 0.0f));
  ImGui::PopID();
  record(id, WidgetKind::Button);
  // An activation request by id counts as a click.
  return clicked || activated(id);
}

void PageBuilder::row(const RowDef& def, const RowBindings& bindings)
{
  const RowBinding& binding = bindings.value;
  const RowBinding& label = bindings.label;
  const RowBinding& note = bindings.note;
  const RowBinding& saved = bindings.saved;
  ++m_group;
  const float em = ImGui::GetFontSize();
  static const std::string none;
  // A bound label replaces the row's fixed one.
  this->label(label ? std::string_view(label.get()) : std::string_view(def.label));
  // Beside the label in the label column (past the label when it is longer), or under it when the page is too
  // narrow for one.
  float column = m_label_width;
  // With a label column, the control goes at the column or just past a longer label. For example,
  // a column of 200 with a label ending at 230 and spacing 8 puts it at 238. Without one, it goes
  // on the next line at the cursor, and the note lines up there too.
  if (column > 0.0f)
  {
    const float past_label = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + ImGui::GetStyle().ItemSpacing.x;
    column = std::max(column, past_label);
    ImGui::SameLine(column);
  }
  else
  {
    column = ImGui::GetCursorPosX();
  }
  // At most 16 font heights: 320 at a 20px font, less on a narrower page.
  const float width = std::min(ImGui::GetContentRegionAvail().x, s_control_ems * em);
  const ImVec2 size(width, 0.0f);
  // An unbound value disables the control and shows "-"; a bound value with no setter is shown,
  // but presses change nothing.
  const bool enabled = static_cast<bool>(binding);
  const bool writable = enabled && static_cast<bool>(binding.set);
  const std::string& value = enabled ? binding.get() : none;
  // What a press changes: the value shown, or what later runs get while the command line sets this run's.
  const std::string& start = enabled && saved ? saved.get() : value;
  const bool focused = m_requests.focus == def.id;
  const char* choice_note = "";
  ImGui::PushID(def.id);
  if (!enabled)
    ImGui::BeginDisabled();
  switch (def.kind)
  {
  case ControlKind::Toggle:
  {
    // Toggles use the literal texts "On" and "Off"; any other value shows as off, and a press sets
    // "On".
    const bool on = value == "On";
    if (on)
      ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetColorU32(ImGuiCol_ButtonActive));
    const bool clicked = ImGui::Button(enabled ? value.c_str() : "-", size);
    if (on)
      ImGui::PopStyleColor();
    record(def.id, WidgetKind::Toggle);
    if (writable && (clicked || activated(def.id)))
      binding.set(start == "On" ? "Off" : "On");
    break;
  }
  case ControlKind::Select:
  {
    // The label is an id only; the arrows and value are drawn over the button by hand.
    const bool clicked = ImGui::Button("##select", size);
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    record(def.id, WidgetKind::Select);
    // "<  value  >": a click on the left arrow steps back, anywhere else forward.
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float pad = ImGui::GetStyle().FramePadding.x;
    // Each arrow area is the width of "<" plus a frame padding on each side.
    const float arrow = ImGui::CalcTextSize("<").x + pad * 2.0f;
    const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
    centred_text(draw, min, ImVec2(min.x + arrow, max.y), "<", colour);
    centred_text(draw, ImVec2(max.x - arrow, min.y), max, ">", colour);
    std::string spare;
    const std::string& instead = enabled && bindings.shown ? bindings.shown.get() : none;
    // What is shown: the shown variable when non-empty, else the choice's label or the capitalised
    // value, else "-" when unbound.
    const char* shown = !instead.empty() ? instead.c_str() : enabled ? shown_value(def, value, spare) : "-";
    centred_text(draw, ImVec2(min.x + arrow, min.y), ImVec2(max.x - arrow, max.y), shown, colour);
    int delta = 0;
    // A click inside the left arrow area steps back; anywhere else steps forward.
    if (clicked)
      delta = ImGui::GetIO().MousePos.x < min.x + arrow ? -1 : 1;
    else if (activated(def.id))
      delta = 1;
    // A key step adds to a click or activation taken in the same frame.
    if (focused)
      delta += m_requests.key_step;
    if (writable && delta != 0)
    {
      // Selects step from the value shown, never from a saved value.
      if (const char* next = next_choice(def, value, delta))
        binding.set(next);
    }
    // The choice's note shows only when no shown-variable text replaces the value.
    if (const Choice* choice = enabled && instead.empty() ? find_choice(def, value) : nullptr)
      choice_note = choice->note;
    break;
  }
  case ControlKind::Slider:
  {
    const float height = ImGui::GetFrameHeight();
    // The invisible button takes the input; the track and fill are drawn by hand below.
    ImGui::InvisibleButton("track", ImVec2(width, height));
    const Rect track = item_rect();
    // A value that is not a number reads as 0 through atoi.
    const int current = enabled ? std::atoi(value.c_str()) : def.min;
    // The span is at least 1, so max == min cannot divide by zero. With 75 on 0..100, t is 0.75
    // and three quarters of the track is filled.
    const float span = float(std::max(def.max - def.min, 1));
    const float t = std::clamp(float(current - def.min) / span, 0.0f, 1.0f);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const float rounding = ImGui::GetStyle().FrameRounding;
    draw->AddRectFilled(min, max, ImGui::GetColorU32(ImGuiCol_FrameBg), rounding);
    draw->AddRectFilled(min, ImVec2(min.x + (max.x - min.x) * t, max.y), ImGui::GetColorU32(ImGuiCol_SliderGrab),
                        rounding);
    const std::string number = enabled ? std::to_string(current) : std::string("-");
    centred_text(draw, min, max, number.c_str(), ImGui::GetColorU32(ImGuiCol_Text));
    // Recorded with its track and def, so the registry's last widget carries min, max and step for
    // `slider_value_at` below.
    record(def.id, WidgetKind::Slider, track, &def);
    const int from = enabled ? std::atoi(start.c_str()) : def.min;
    int wanted = from;
    // A press takes the value under the pointer, which the value then follows while the button is held.
    if (ImGui::IsItemActive())
      wanted = slider_value_at(m_registry.widgets().back(), ImGui::GetIO().MousePos.x);
    else if (focused && m_requests.key_step != 0)
      wanted = std::clamp(from + m_requests.key_step * std::max(def.step, 1), def.min, def.max);
    if (writable && wanted != from)
      binding.set(std::to_string(wanted));
    break;
  }
  case ControlKind::Button:
  {
    const bool clicked = ImGui::Button(def.label, size);
    record(def.id, WidgetKind::Button);
    // A press writes the bound value back unchanged; whatever happens next comes from the setter.
    if (writable && (clicked || activated(def.id)))
      binding.set(value);
    break;
  }
  }
  if (!enabled)
    ImGui::EndDisabled();
  ImGui::PopID();
  // Each kind above records exactly one widget, so back() is this row's control.
  const Rect control = m_registry.widgets().back().rect;
  // A bound note wins over the selected choice's note.
  const std::string_view note_text = note ? std::string_view(note.get()) : std::string_view(choice_note);
  if (!note_text.empty())
  {
    ImGui::SetCursorPosX(column);
    this->note(note_text);
    // Focus moved here shows the row's note too, unless the control itself had to scroll up into view.
    const Rect view = window_view();
    if (m_requests.scroll_to == def.id && m_page >= 0 && control.y >= view.y &&
        ImGui::GetItemRectMax().y > view.bottom())
      ImGui::SetScrollHereY(1.0f);
  }
}

void MenuPages::build(int active_tab, WidgetRegistry& registry, FrameRequests& requests) const
{
  // Every layout starts from an empty registry; the registry holds only what this frame drew.
  registry.clear();
  const ImGuiIO& io = ImGui::GetIO();
  const ImGuiStyle& style = ImGui::GetStyle();
  // A panel over most of the display, no wider than a comfortable reading width.
  const float margin = std::floor(io.DisplaySize.y * 0.04f);
  const float width = std::floor(std::min(io.DisplaySize.x - margin * 2.0f, io.DisplaySize.y * 1.5f));
  const float height = io.DisplaySize.y - margin * 2.0f;
  const ImVec2 pos(std::floor((io.DisplaySize.x - width) * 0.5f), margin);
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(ImVec2(width, height));
  // NoNav turns off ImGui's own navigation; focus moves only through `FrameRequests`.
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav;
  ImGui::Begin("config_tabset", nullptr, flags);
  registry.set_panel({pos.x, pos.y, width, height});

  // The game's title, with the close button at the right.
  PageBuilder header(registry, requests, -1, 0.0f);
  // The Close button's width is its text plus four frame paddings.
  const float close_width = ImGui::CalcTextSize("Close").x + style.FramePadding.x * 4.0f;
  const float title_y = ImGui::GetCursorPosY();
  // The title is drawn at 1.35 scale, then the scale is reset so the Close button keeps the normal
  // size.
  ImGui::SetWindowFontScale(1.35f);
  static const std::string no_title;
  const std::string& title = m_title ? m_title.get() : no_title;
  ImGui::TextUnformatted(title.c_str());
  header.record_text(title);
  const float title_height = ImGui::GetItemRectSize().y;
  ImGui::SetWindowFontScale(1.0f);
  ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - close_width);
  // Centres the button on the taller title line.
  ImGui::SetCursorPosY(title_y + std::max(0.0f, (title_height - ImGui::GetFrameHeight()) * 0.5f));
  if (header.button("close_menu", "Close", false, close_width))
    requests.close = true;
  ImGui::Spacing();

  // The tab row: five tabs of one width, the active one underlined.
  const std::vector<PageDef>& defs = pages();
  // The tab row gets a group of its own, apart from the Close button.
  header.next_group();
  const float gap = style.ItemSpacing.x * 0.5f;
  // Five equal tabs, each separated by half the item spacing. With 1064 available and spacing 8,
  // the gap is 4 and each tab is (1064 - 16) / 5 = 209.6.
  const float tab_width = (ImGui::GetContentRegionAvail().x - gap * float(tab_count - 1)) / float(tab_count);
  for (int tab = 0; tab < tab_count; ++tab)
  {
    const PageDef& page = defs[static_cast<std::size_t>(tab)];
    const bool active = tab == active_tab;
    if (tab > 0)
      ImGui::SameLine(0.0f, gap);
    ImGui::PushStyleColor(ImGuiCol_Button,
                          active ? ImGui::GetColorU32(ImGuiCol_ButtonActive) : ImGui::GetColorU32(ImGuiCol_FrameBg));
    ImGui::PushID(page.tab_id);
    const bool clicked = ImGui::Button(page.title, ImVec2(tab_width, 0.0f));
    ImGui::PopID();
    ImGui::PopStyleColor();
    if (active)
    {
      const ImVec2 min = ImGui::GetItemRectMin();
      const ImVec2 max = ImGui::GetItemRectMax();
      const float line = std::max(2.0f, ImGui::GetFontSize() * 0.12f);
      ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(min.x, max.y - line), max, s_accent_colour);
    }
    header.record(page.tab_id, WidgetKind::Tab, {}, nullptr, active);
    // Only requests the switch; the caller applies it after the layout.
    if (clicked || requests.activate == page.tab_id)
      requests.switch_to_tab = tab;
  }
  ImGui::Separator();

  // The help line at the bottom, for the device the last input came from, and above it the page's status line:
  // both stay where the player looks however far the page is scrolled.
  const int page_index = std::clamp(active_tab, 0, tab_count - 1);
  const PageDef& page = defs[static_cast<std::size_t>(page_index)];
  const PageStatusSource& status_source = m_status[static_cast<std::size_t>(page_index)];
  const PageStatus status = status_source ? status_source() : PageStatus{};
  const std::string_view help =
      !status.help.empty() ? std::string_view(status.help) : (requests.pad_help ? s_pad_help : s_keyboard_help);
  const float content_width = ImGui::GetContentRegionAvail().x;
  // The bottom lines are measured before the page so the child can leave room for them below. The
  // status text is measured narrower by the error indent.
  float bottom_height =
      ImGui::CalcTextSize(help.data(), help.data() + help.size(), false, content_width).y + style.ItemSpacing.y * 2.0f;
  if (!status.text.empty())
  {
    const float indent = error_indent();
    bottom_height +=
        ImGui::CalcTextSize(status.text.c_str(), nullptr, false, content_width - indent).y + style.ItemSpacing.y;
  }
  const float page_height = ImGui::GetContentRegionAvail().y - bottom_height;
  // A longer status line takes room from the page: the focused control stays in view.
  if (bottom_height != requests.status_height)
  {
    // The new height is kept for the next frame's comparison. The focused control is scrolled to
    // in this same layout, since the page is laid out below.
    requests.status_height = bottom_height;
    if (requests.scroll_to.empty())
      requests.scroll_to = requests.focus;
  }

  const std::vector<RowBindings>& bound = m_bound[static_cast<std::size_t>(page_index)];
  // The label column fits the page's longest label; a page too narrow for it puts labels above their controls.
  const float em = ImGui::GetFontSize();
  float label_width = 0.0f;
  for (std::size_t i = 0; i < page.rows.size(); ++i)
  {
    // Bound labels are measured when present, as those are what the rows show.
    const bool bound_label = i < bound.size() && bound[i].label;
    const std::string_view text = bound_label ? std::string_view(bound[i].label.get()) : page.rows[i].label;
    label_width = std::max(label_width, ImGui::CalcTextSize(text.data(), text.data() + text.size()).x);
  }
  // Adds a 1.5 em gap. A longest label of 160 at a 20px font gives 190, and 190 + 180 must fit
  // within the content width less the scrollbar, or labels go above controls.
  label_width += em * 1.5f;
  if (label_width + s_min_control_ems * em > content_width - style.ScrollbarSize)
    label_width = 0.0f;

  // Each page keeps its own scroll position.
  ImGui::BeginChild(page.tab_id, ImVec2(0.0f, std::max(page_height, em)), false, ImGuiWindowFlags_NoNav);
  PageBuilder builder(registry, requests, page_index, label_width);
  for (std::size_t i = 0; i < page.rows.size(); ++i)
  {
    // Rows without bindings get empty ones and show disabled.
    builder.row(page.rows[i], i < bound.size() ? bound[i] : RowBindings{});
    ImGui::Spacing();
  }
  // The extension runs inside the same child with the same builder, so its groups follow on from
  // the rows'.
  if (const PageExtension& extension = m_extensions[static_cast<std::size_t>(page_index)])
    extension(builder);
  ImGui::EndChild();

  ImGui::Separator();
  // Laid out outside the child by the header builder, so the status and help never scroll and are
  // never scroll targets.
  header.text(status.text, status.error);
  header.note(help);
  ImGui::End();
}

} // namespace vesk::ui
