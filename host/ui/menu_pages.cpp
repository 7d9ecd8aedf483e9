#include "host/ui/menu_pages.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <imgui.h>

namespace vesk::ui
{
namespace
{

struct BoundRow
{
  RowBinding value;
  RowBinding label;
  RowBinding note;
};

struct PagesState
{
  RowBinder binder;
  std::array<PageExtension, tab_count> extensions;
  std::array<std::vector<BoundRow>, tab_count> bound;
};

PagesState s_pages;

constexpr ImU32 s_focus_colour = IM_COL32(255, 196, 64, 255);

RowDef row(const char* id, const char* label, const char* model, ControlKind kind, std::vector<Choice> choices = {})
{
  RowDef def;
  def.id = id;
  def.label = label;
  def.model = model;
  def.variable = id;
  def.kind = kind;
  def.choices = std::move(choices);
  return def;
}

std::vector<RowDef> general_rows()
{
  return {
      row("skip_intro", "Skip intro", "general_model", ControlKind::Toggle),
      row("show_fps", "Show FPS", "general_model", ControlKind::Toggle),
  };
}

std::vector<RowDef> graphics_rows()
{
  constexpr const char* model = "graphics_model";
  constexpr ControlKind select = ControlKind::Select;
  return {
      // "custom" is shown as it reads but cannot be chosen: stepping goes between the named presets.
      row("gfx_preset", "Preset", model, select, {{"original", "Original"}, {"enhanced", "Enhanced"}}),
      row("aspect", "Aspect ratio", model, select,
          {{"original", "Original"}, {"16:9", "16:9"}, {"21:9", "21:9"}, {"expand", "Expand"}}),
      row("hud", "HUD", model, select, {{"original", "Original"}, {"16:9", "16:9"}, {"expand", "Expand"}}),
      row("split", "Split screen", model, select, {{"original", "Original"}, {"wide", "Wide"}}),
      row("border", "Border", model, select, {{"original", "Original"}, {"fill", "Fill"}}),
      row("draw_distance", "Draw distance", model, select,
          {{"original", "Original"}, {"2x", "2x"}, {"4x", "4x"}, {"full", "Full"}}),
      row("msaa", "Anti-aliasing", model, select, {{"0", "Off"}, {"2", "2x"}, {"4", "4x"}, {"8", "8x"}}),
      row("window_mode", "Window mode", model, select, {{"windowed", "Windowed"}, {"fullscreen", "Fullscreen"}}),
      row("res_scale", "Resolution scale", model, select,
          {{"0", "Auto"}, {"1", "1x"}, {"2", "2x"}, {"3", "3x"}, {"4", "4x"}}),
      row("refresh", "Frame rate", model, select, {{"original", "Original"}, {"60", "60"}}),
  };
}

std::vector<RowDef> sound_rows()
{
  RowDef volume = row("main_volume", "Volume", "sound_model", ControlKind::Slider);
  volume.min = 0;
  volume.max = 100;
  volume.step = 1;
  return {volume};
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
    RowDef def = row(cheat.key, cheat.key, "cheats_model", ControlKind::Toggle);
    def.label_variable = cheat.title;
    def.note_variable = cheat.note;
    rows.push_back(std::move(def));
  }
  return rows;
}

RowBinding resolve(const char* model, const char* variable)
{
  if (!s_pages.binder || variable == nullptr || variable[0] == '\0')
    return {};
  return s_pages.binder(model, variable);
}

// The choice after (or before) the current value, wrapping; the first choice when the value is none of them.
const char* next_choice(const RowDef& def, const std::string& current, int delta)
{
  const int count = static_cast<int>(def.choices.size());
  int index = -1;
  for (int i = 0; i < count; ++i)
  {
    if (current == def.choices[static_cast<std::size_t>(i)].value)
      index = i;
  }
  if (index < 0)
    return def.choices.front().value;
  return def.choices[static_cast<std::size_t>(step_tab_index(index, delta, count))].value;
}

const char* choice_label(const RowDef& def, const std::string& current)
{
  for (const Choice& choice : def.choices)
  {
    if (current == choice.value)
      return choice.label;
  }
  return nullptr;
}

Rect item_rect()
{
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  return {min.x, min.y, max.x - min.x, max.y - min.y};
}

} // namespace

const std::vector<PageDef>& pages()
{
  static const std::vector<PageDef> s_pages = {
      {"tab_general", "General", general_rows()},    {"tab_controls", "Controls", {}},
      {"tab_graphics", "Graphics", graphics_rows()}, {"tab_sound", "Sound", sound_rows()},
      {"tab_cheats", "Cheats", cheat_rows()},
  };
  return s_pages;
}

void set_row_binder(RowBinder binder)
{
  s_pages.binder = std::move(binder);
}

void set_page_extension(int tab, PageExtension extension)
{
  if (tab >= 0 && tab < tab_count)
    s_pages.extensions[static_cast<std::size_t>(tab)] = std::move(extension);
}

void bind_pages()
{
  const std::vector<PageDef>& defs = pages();
  for (std::size_t page = 0; page < defs.size(); ++page)
  {
    std::vector<BoundRow>& bound = s_pages.bound[page];
    bound.clear();
    for (const RowDef& row : defs[page].rows)
    {
      bound.push_back({resolve(row.model, row.variable), resolve(row.model, row.label_variable),
                       resolve(row.model, row.note_variable)});
    }
  }
}

void unbind_pages()
{
  for (std::vector<BoundRow>& bound : s_pages.bound)
    bound.clear();
}

PageBuilder::PageBuilder(WidgetRegistry& registry, FrameRequests& requests, int page)
    : m_registry(registry), m_requests(requests), m_page(page)
{
}

bool PageBuilder::activated(const char* id) const
{
  return !m_requests.activate.empty() && m_requests.activate == id;
}

void PageBuilder::record(const char* id, WidgetKind kind, const Rect& track, const RowDef* def)
{
  Widget widget;
  widget.id = id;
  widget.page = m_page;
  widget.group = m_group;
  widget.rect = item_rect();
  widget.kind = kind;
  widget.track = track;
  if (def != nullptr)
  {
    widget.min = def->min;
    widget.max = def->max;
    widget.step = def->step;
  }
  if (ImGui::IsItemClicked(ImGuiMouseButton_Left))
    m_requests.focus = id;
  if (m_requests.focus == id)
  {
    ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), s_focus_colour, 4.0f, 0,
                                        2.0f);
  }
  if (m_requests.scroll_to == id)
  {
    // Nearest: scroll only as far as brings the row into view.
    const float top = ImGui::GetWindowPos().y;
    const float bottom = top + ImGui::GetWindowHeight();
    if (widget.rect.y < top)
      ImGui::SetScrollHereY(0.0f);
    else if (widget.rect.bottom() > bottom)
      ImGui::SetScrollHereY(1.0f);
  }
  m_registry.add(std::move(widget));
}

void PageBuilder::text(std::string_view text)
{
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

bool PageBuilder::button(const char* id, const std::string& label, bool same_row, float x)
{
  if (same_row)
    ImGui::SameLine(x);
  else
    ++m_group;
  ImGui::PushID(id);
  const bool clicked = ImGui::Button(label.c_str());
  ImGui::PopID();
  record(id, WidgetKind::Button);
  return clicked || activated(id);
}

void PageBuilder::row(const RowDef& def, const RowBinding& binding, const RowBinding& label, const RowBinding& note)
{
  ++m_group;
  const std::string label_text = label ? label.get() : std::string(def.label);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(label_text.c_str());
  ImGui::SameLine(ImGui::GetContentRegionAvail().x * 0.45f);
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 size(width, 0.0f);
  const bool enabled = static_cast<bool>(binding);
  const bool writable = enabled && static_cast<bool>(binding.set);
  const std::string value = enabled ? binding.get() : std::string();
  const bool focused = m_requests.focus == def.id;
  ImGui::PushID(def.id);
  if (!enabled)
    ImGui::BeginDisabled();
  switch (def.kind)
  {
  case ControlKind::Toggle:
  {
    const bool clicked = ImGui::Button(enabled ? value.c_str() : "-", size);
    record(def.id, WidgetKind::Toggle);
    if (writable && (clicked || activated(def.id) || (focused && m_requests.key_step != 0)))
      binding.set(value == "On" ? "Off" : "On");
    break;
  }
  case ControlKind::Select:
  {
    const char* shown = choice_label(def, value);
    const std::string text = enabled ? (shown != nullptr ? shown : value) : std::string("-");
    const bool clicked = ImGui::Button(text.c_str(), size);
    record(def.id, WidgetKind::Select);
    int delta = clicked || activated(def.id) ? 1 : 0;
    if (focused)
      delta += m_requests.key_step;
    if (writable && delta != 0 && !def.choices.empty())
      binding.set(next_choice(def, value, delta));
    break;
  }
  case ControlKind::Slider:
  {
    const float height = ImGui::GetFrameHeight();
    ImGui::InvisibleButton("track", ImVec2(width, height));
    const Rect track = item_rect();
    const int current = enabled ? std::atoi(value.c_str()) : def.min;
    const float span = float(std::max(def.max - def.min, 1));
    const float t = std::clamp(float(current - def.min) / span, 0.0f, 1.0f);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    draw->AddRectFilled(min, max, ImGui::GetColorU32(ImGuiCol_FrameBg), 4.0f);
    draw->AddRectFilled(min, ImVec2(min.x + (max.x - min.x) * t, max.y), ImGui::GetColorU32(ImGuiCol_SliderGrab), 4.0f);
    const std::string number = enabled ? std::to_string(current) : std::string("-");
    const ImVec2 text_size = ImGui::CalcTextSize(number.c_str());
    draw->AddText(ImVec2((min.x + max.x - text_size.x) * 0.5f, (min.y + max.y - text_size.y) * 0.5f),
                  ImGui::GetColorU32(ImGuiCol_Text), number.c_str());
    record(def.id, WidgetKind::Slider, track, &def);
    int wanted = current;
    if (ImGui::IsItemActivated())
      wanted = slider_value_at(m_registry.widgets().back(), ImGui::GetIO().MousePos.x);
    else if (focused && m_requests.key_step != 0)
      wanted = std::clamp(current + m_requests.key_step * std::max(def.step, 1), def.min, def.max);
    if (writable && wanted != current)
      binding.set(std::to_string(wanted));
    break;
  }
  case ControlKind::Button:
  {
    const bool clicked = ImGui::Button(def.label, size);
    record(def.id, WidgetKind::Button);
    if (writable && (clicked || activated(def.id)))
      binding.set(value);
    break;
  }
  }
  if (!enabled)
    ImGui::EndDisabled();
  ImGui::PopID();
  if (note)
  {
    const std::string note_text = note.get();
    ImGui::TextDisabled("%s", note_text.c_str());
  }
}

void build_menu(int active_tab, WidgetRegistry& registry, FrameRequests& requests)
{
  registry.clear();
  const ImGuiIO& io = ImGui::GetIO();
  const ImVec2 size(io.DisplaySize.x * 0.8f, io.DisplaySize.y * 0.8f);
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.1f, io.DisplaySize.y * 0.1f));
  ImGui::SetNextWindowSize(size);
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav;
  ImGui::Begin("config_tabset", nullptr, flags);

  // The tab row and the close button form one row group.
  const std::vector<PageDef>& defs = pages();
  PageBuilder header(registry, requests, -1);
  for (int tab = 0; tab < tab_count; ++tab)
  {
    const PageDef& page = defs[static_cast<std::size_t>(tab)];
    const bool active = tab == active_tab;
    if (active)
      ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetColorU32(ImGuiCol_ButtonActive));
    if (tab > 0)
      ImGui::SameLine();
    ImGui::PushID(page.tab_id);
    const bool clicked = ImGui::Button(page.title);
    ImGui::PopID();
    if (active)
      ImGui::PopStyleColor();
    Widget widget;
    widget.id = page.tab_id;
    widget.rect = item_rect();
    widget.kind = WidgetKind::Tab;
    registry.add(widget);
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left))
      requests.focus = page.tab_id;
    if (requests.focus == page.tab_id)
      ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), s_focus_colour, 4.0f, 0,
                                          2.0f);
    if (clicked || requests.activate == page.tab_id)
      requests.switch_to_tab = tab;
  }
  const float close_x =
      ImGui::GetWindowContentRegionMax().x - ImGui::CalcTextSize("Close").x - ImGui::GetStyle().FramePadding.x * 2.0f;
  if (header.button("close_menu", "Close", true, close_x))
    requests.close = true;
  ImGui::Separator();

  const int page_index = std::clamp(active_tab, 0, tab_count - 1);
  const PageDef& page = defs[static_cast<std::size_t>(page_index)];
  ImGui::TextUnformatted(page.title);
  ImGui::BeginChild("page", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_NoNav);
  PageBuilder builder(registry, requests, page_index);
  const std::vector<BoundRow>& bound = s_pages.bound[static_cast<std::size_t>(page_index)];
  for (std::size_t i = 0; i < page.rows.size(); ++i)
  {
    if (i < bound.size())
      builder.row(page.rows[i], bound[i].value, bound[i].label, bound[i].note);
    else
      builder.row(page.rows[i], {});
  }
  if (const PageExtension& extension = s_pages.extensions[static_cast<std::size_t>(page_index)])
    extension(builder);
  ImGui::EndChild();
  ImGui::End();
}

} // namespace vesk::ui
