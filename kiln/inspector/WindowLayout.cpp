/*
 * Places ImGui windows and lays out rows inside the display. fitNextWindow gives a window its
 * first place and size clamped to the display, then on later frames pulls it back inside and moves
 * it off another window's header. What it remembers between frames (a pending first place, the
 * display size at the last check, whether the window was collapsed) is kept in the current
 * window's state storage, under keys hashed from the window's name or id. The width helpers feed
 * sameLineIfFits, which ButtonRow uses to wrap buttons. Footer stores its measured height in the
 * same storage: reserve() before the list, begin() and end() around the rows.
 */
#include "kiln/inspector/WindowLayout.h"

#include <algorithm>
#include <cfloat>
#include <imgui_internal.h>

namespace Kiln
{
namespace
{
// Gap kept between a window and the display edges, and between a window and the header it is moved
// off.
constexpr float Margin = 8.0f;

// True when the window's place was last checked for another display size, was never checked, or the window was
// expanded since: then a remembered place may cover what it did not cover before.
bool placeMayHaveChanged(const ImGuiWindow& window, ImVec2 display)
{
  ImGuiStorage* storage = ImGui::GetStateStorage();
  // The keys are hashed with the window's ID as seed, so each window keeps its own checked values.
  const ImGuiID width = ImHashStr("##checkedWidth", 0, window.ID);
  const ImGuiID height = ImHashStr("##checkedHeight", 0, window.ID);
  const ImGuiID collapsed = ImHashStr("##checkedCollapsed", 0, window.ID);
  // Values never stored read as 0, which differs from a real display size, so the first check
  // reports a change. A window collapsed at the last check and expanded now also counts as a
  // change.
  const bool changed = storage->GetFloat(width) != display.x || storage->GetFloat(height) != display.y ||
                       (storage->GetBool(collapsed) && !window.Collapsed);
  // Stored on every call, so the next call compares against this one.
  storage->SetFloat(width, display.x);
  storage->SetFloat(height, display.y);
  storage->SetBool(collapsed, window.Collapsed);
  return changed;
}

// The title bar and the first two rows of a window: its tab bar and the tab bar of a tab inside it.
ImRect header(const ImGuiWindow& window)
{
  // Collapsed, only the title bar shows. Expanded, the header is the title bar plus the top
  // padding plus two frame rows with spacing.
  const float height =
      window.Collapsed ? window.TitleBarHeight()
                       : window.TitleBarHeight() + window.WindowPadding.y + 2.0f * ImGui::GetFrameHeightWithSpacing();
  return ImRect(window.Pos, ImVec2(window.Pos.x + window.Size.x, window.Pos.y + height));
}

// A place that covers the header is moved right of it when it fits there, else below it (shortened to the display).
void clearOfHeader(ImVec2& position, ImVec2& size, const ImRect& covered, ImVec2 display)
{
  if (!ImRect(position, ImVec2(position.x + size.x, position.y + size.y)).Overlaps(covered))
  {
    return;
  }
  // Example: covered.Max.x = 500, size.x = 400, display 1280. Then 500 + 8 + 400 ≤ 1280, so x
  // becomes 508. Without room on the right, the window goes below the header instead, with its
  // height cut to the space left but never below one frame height.
  if (covered.Max.x + Margin + size.x <= display.x)
  {
    position.x = covered.Max.x + Margin;
    return;
  }
  position.y = covered.Max.y + Margin;
  size.y = std::max(std::min(size.y, display.y - position.y), ImGui::GetFrameHeight());
}
} // namespace

void fitNextWindow(const char* name, ImVec2 firstPosition, ImVec2 firstSize, const char* keepClearOf,
                   float leastExpandedWidth)
{
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // Remembered in the context: the window was first shown before the display's size was known.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID unplaced = ImHashStr(name, 0, ImHashStr("##unplaced"));
  // A display smaller than one pixel means its size is not known yet. Only a window that does not
  // exist yet is marked, so it gets its first place once the size is known.
  if (display.x < 1.0f || display.y < 1.0f)
  {
    if (ImGui::FindWindowByName(name) == nullptr)
    {
      storage->SetBool(unplaced, true);
    }
    return;
  }
  // Example: display 1280×720 and firstSize 1400×600. room is 1264×704, size becomes 1264×600, and
  // x is clamped into [0, 16].
  const ImVec2 room(std::max(display.x - 2.0f * Margin, 1.0f), std::max(display.y - 2.0f * Margin, 1.0f));
  const ImVec2 size(std::min(firstSize.x, room.x), std::min(firstSize.y, room.y));
  const ImVec2 position(std::clamp(firstPosition.x, 0.0f, std::max(display.x - size.x, 0.0f)),
                        std::clamp(firstPosition.y, 0.0f, std::max(display.y - size.y, 0.0f)));
  // ImGuiCond_Always overrides whatever place ImGui gave the window while the display size was
  // unknown. The flag is cleared at once, so this happens only once.
  const ImGuiCond first = storage->GetBool(unplaced) ? ImGuiCond_Always : ImGuiCond_FirstUseEver;
  storage->SetBool(unplaced, false);
  ImGui::SetNextWindowPos(position, first);
  ImGui::SetNextWindowSize(size, first);
  const ImGuiWindow* window = ImGui::FindWindowByName(name);
  // A new window, or one placed this frame, already fits.
  if (window == nullptr || first == ImGuiCond_Always)
  {
    return;
  }
  // A collapsed window keeps its width. An expanded one is widened to leastExpandedWidth, capped
  // at the room inside the margins.
  const float width =
      window->Collapsed ? window->SizeFull.x : std::max(window->SizeFull.x, std::min(leastExpandedWidth, room.x));
  ImVec2 fitted(std::min(width, display.x), std::min(window->SizeFull.y, display.y));
  // fitted is at most the display, so the upper bounds here are never negative.
  ImVec2 inside(std::clamp(window->Pos.x, 0.0f, display.x - fitted.x),
                std::clamp(window->Pos.y, 0.0f, display.y - fitted.y));
  const ImGuiWindow* other = keepClearOf != nullptr ? ImGui::FindWindowByName(keepClearOf) : nullptr;
  // Evaluated first, so the checked values are stored every frame even when the other window is
  // absent or inactive.
  if (placeMayHaveChanged(*window, display) && other != nullptr && other->Active)
  {
    // A collapsed window covers only its title bar, and only an expanded window takes the
    // shortened height.
    ImVec2 shown(fitted.x, window->Collapsed ? window->TitleBarHeight() : fitted.y);
    clearOfHeader(inside, shown, header(*other), display);
    if (!window->Collapsed)
    {
      fitted.y = shown.y;
    }
  }
  // Set only when it differs, so a window already inside stays where the user put it.
  if (fitted.x != window->SizeFull.x || fitted.y != window->SizeFull.y)
  {
    ImGui::SetNextWindowSize(fitted, ImGuiCond_Always);
  }
  if (inside.x != window->Pos.x || inside.y != window->Pos.y)
  {
    ImGui::SetNextWindowPos(inside, ImGuiCond_Always);
  }
}

float gameEditorWidth(ImVec2 display)
{
  // Example: a 1920-wide display gives 806.4. Any display under about 1048 wide gives 440.
  return std::max(display.x * 0.42f, 440.0f);
}

void sameLineIfFits(float width)
{
  // The right edge of the content region, in screen coordinates, to match GetItemRectMax.
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  if (ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + width <= right)
  {
    ImGui::SameLine();
  }
}

float buttonWidth(const char* label)
{
  // Passing true hides text after "##", so ids do not widen the button.
  return ImGui::CalcTextSize(label, nullptr, true).x + 2.0f * ImGui::GetStyle().FramePadding.x;
}

float checkboxWidth(const char* label)
{
  return ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize(label, nullptr, true).x;
}

void rightAlignAfter(float textEnd, float width)
{
  // Screen x of the window's local origin. SameLine offsets are measured from it.
  const float left = ImGui::GetWindowPos().x - ImGui::GetScrollX();
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  const float start = right - width;
  if (textEnd + ImGui::GetStyle().ItemSpacing.x <= start)
  {
    ImGui::SameLine(start - left);
    return;
  }
  // When the items do not fit after the text, they go on the next line, never left of where the
  // cursor already is.
  ImGui::SetCursorPosX(std::max(start - left, ImGui::GetCursorPosX()));
}

bool wrappingSelectable(const char* label, bool selected, ImGuiSelectableFlags flags, float* textEnd)
{
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const float labelWidth = ImGui::CalcTextSize(label, nullptr, true).x;
  const bool wraps = labelWidth > width;
  if (textEnd != nullptr)
  {
    *textEnd = start.x + (wraps ? width : labelWidth);
  }
  if (!wraps)
  {
    return ImGui::Selectable(label, selected, flags);
  }
  // The selectable's own text is hidden; the wrapped lines are drawn over it.
  ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0, 0, 0, 0));
  // The height is that of the label wrapped at width, so the row covers every line.
  const bool clicked =
      ImGui::Selectable(label, selected, flags, ImVec2(width, ImGui::CalcTextSize(label, nullptr, true, width).y));
  ImGui::PopStyleColor();
  // The draw stops where the "##" id begins, as the selectable's own text would.
  const char* shown = ImGui::FindRenderedTextEnd(label);
  ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), ImGui::GetFontSize(), start, ImGui::GetColorU32(ImGuiCol_Text),
                                      label, shown, width);
  return clicked;
}

void leaveRoomForLabel(const char* label)
{
  const float room = ImGui::GetContentRegionAvail().x;
  const float labelWidth = ImGui::CalcTextSize(label, nullptr, true).x + ImGui::GetStyle().ItemInnerSpacing.x;
  // Example: room 300 and label 80 + 4 give 216. With room 100 and the same label, 16 is below 40%
  // of 100, so the field takes 40.
  ImGui::SetNextItemWidth(std::max(room - labelWidth, 0.4f * room));
}

void fieldBesideLabel(float minWidth)
{
  sameLineIfFits(minWidth);
  // -FLT_MIN stretches the item to the right edge of the content region.
  ImGui::SetNextItemWidth(-FLT_MIN);
}

void ButtonRow::next(const char* label)
{
  // The first button is never put on the line of the item drawn before the row.
  if (!m_first)
  {
    sameLineIfFits(buttonWidth(label));
  }
  m_first = false;
}

bool ButtonRow::button(const char* label)
{
  next(label);
  return ImGui::Button(label);
}

Footer::Footer(const char* id) : m_id(ImGui::GetID(id)) {}

float Footer::reserve() const
{
  // Two button rows are reserved until end() has measured the footer once.
  const float rows = 2.0f * ImGui::GetFrameHeightWithSpacing();
  return ImGui::GetStateStorage()->GetFloat(m_id, rows);
}

void Footer::begin()
{
  m_start = ImGui::GetCursorPosY();
}

void Footer::end()
{
  // The height of everything drawn between begin() and end().
  ImGui::GetStateStorage()->SetFloat(m_id, ImGui::GetCursorPosY() - m_start);
}
} // namespace Kiln
