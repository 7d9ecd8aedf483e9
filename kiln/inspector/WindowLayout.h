// Keeps the inspector's windows and button rows inside the application window: first-use places and sizes taken
// from the display, windows pulled back inside when the display shrinks, button rows that wrap, footers whose
// reserved height follows their rows, and tab bodies that scroll below their tab bars.
#pragma once

#include <imgui.h>

namespace Kiln
{
// Before Begin: the window's first-use position and size (clamped to the display), and a window already shown
// moved and shrunk back inside the display; expanded, it is at least leastExpandedWidth wide where the display has
// room. When the display changed size, at the first check of a remembered place and when the window was expanded, a
// place over the title bar or tab rows of the window keepClearOf is moved beside or below them.
void fitNextWindow(const char* name, ImVec2 firstPosition, ImVec2 firstSize, const char* keepClearOf = nullptr,
                   float leastExpandedWidth = 0.0f);

constexpr const char* GameEditorTitle = "Game editor";
// The Game editor's first-use width; windows placed beside it start to its right.
float gameEditorWidth(ImVec2 display);

// Starts the next item, width pixels wide, on the line of the last one when it still fits in the window.
void sameLineIfFits(float width);
// The width of a button with its label.
float buttonWidth(const char* label);
// The width of a checkbox with its label.
float checkboxWidth(const char* label);
// Items width pixels wide together at the right end of the line whose text ends at textEnd (screen x), or at the right
// end of the next line when they do not fit after the text.
void rightAlignAfter(float textEnd, float width);
// A selectable whose label wraps at the window's edge instead of running past it (as tall as its lines); the x where
// the label ends on its line goes to textEnd (the window's edge when it wrapped). True when clicked.
bool wrappingSelectable(const char* label, bool selected, ImGuiSelectableFlags flags = 0, float* textEnd = nullptr);
// The next field leaves room on its right for its own label (or, in a narrow window, takes 40% of the width).
void leaveRoomForLabel(const char* label);
// After a label: the next field fills the rest of the label's line, or the next line when less than minWidth is left.
void fieldBesideLabel(float minWidth);

// Buttons of one row, each after the previous one on the same line while it fits in the window, else on the next.
class ButtonRow
{
public:
  bool button(const char* label);
  // Starts the next button on the same line when it fits.
  void next(const char* label);

private:
  bool m_first = true;
};

// The part of a window region below a list: reserve() gives the height to leave for it, measured when it was last
// drawn (two button rows at first); end() measures it.
class Footer
{
public:
  explicit Footer(const char* id);
  float reserve() const;
  void begin();
  void end();

private:
  ImGuiID m_id = 0;
  float m_start = 0.0f;
};

// A tab's body in a region of its own that scrolls below the tab bars, which stay in place; its texts wrap at the
// region's edge.
template <typename Body> void scrollingTabBody(const char* id, Body body)
{
  if (ImGui::BeginChild(id))
  {
    ImGui::PushTextWrapPos(0.0f);
    body();
    ImGui::PopTextWrapPos();
  }
  ImGui::EndChild();
}
} // namespace Kiln
