// Drawing of the first-run pages on the 860 x 600 logical canvas.
#include "common/console.h"
#include "host/firstrun/build_state.h"
#include "host/firstrun/ui_window.h"

#include <SDL.h>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vesk::ui
{

namespace
{

constexpr Colour kBackground{20, 22, 27};
constexpr Colour kAccent{242, 161, 44};
constexpr Colour kText{233, 236, 242};
constexpr Colour kLine{58, 65, 80};
constexpr Colour kMuted{154, 164, 181};
constexpr Colour kError{255, 107, 107};
constexpr Colour kGreen{76, 195, 138};
constexpr Colour kBarBackground{44, 50, 63};
constexpr Colour kPrimaryHover{255, 180, 69};
constexpr Colour kPrimaryPressed{200, 130, 28};
constexpr Colour kPrimaryLabel{26, 20, 8};
constexpr Colour kSecondary{34, 38, 48};
constexpr Colour kSecondaryHover{45, 51, 65};
constexpr Colour kSecondaryPressed{26, 29, 37};

// Rounds half away from zero, e.g. 2.5 gives 3.
int near(double value)
{
  return static_cast<int>(std::lround(value));
}

// Counts characters in [begin, end) by skipping UTF-8 continuation bytes (10xxxxxx); a two-byte
// "é" counts once.
size_t utf8_length(const std::string& text, size_t begin, size_t end)
{
  size_t count = 0;
  for (size_t i = begin; i < end; ++i)
  {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
    {
      ++count;
    }
  }
  return count;
}

} // namespace

// Kind 1 is accent, 2 is error, 3 is green, and any other value is plain text.
Colour kind_colour(int kind)
{
  switch (kind)
  {
  case 1:
    return kAccent;
  case 2:
    return kError;
  case 3:
    return kGreen;
  default:
    return kText;
  }
}

// Truncates to whole seconds, and the minutes are not capped, e.g. 125.9 gives "2:05".
std::string format_elapsed(double seconds)
{
  const int s = static_cast<int>(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d", s / 60, s % 60);
  return text;
}

// Wraps to width characters, never fewer than 8. Each '\n'-separated line is wrapped on its own,
// with a trailing '\r' dropped and its leading spaces repeated on each continuation line. A blank
// or all-space line gives one empty line, and a final '\n' adds no extra line.
std::vector<std::string> wrap_text(const std::string& text, int width)
{
  const int w = std::max(width, 8);
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size())
  {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos)
    {
      end = text.size();
    }
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r')
    {
      line.pop_back();
    }
    size_t indent_length = line.find_first_not_of(' ');
    if (indent_length == std::string::npos)
    {
      out.emplace_back();
      continue;
    }
    const std::string indent = line.substr(0, indent_length);
    // A line indented past the width gets no indent on its continuation lines, so every word has room.
    const int avail = std::max(w - static_cast<int>(indent.size()), 1);
    const std::string& continuation = w - static_cast<int>(indent.size()) > 0 ? indent : std::string();
    std::string cur = indent;
    bool fresh = true;
    size_t i = indent_length;
    while (i < line.size())
    {
      while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
      {
        ++i;
      }
      size_t word_end = i;
      while (word_end < line.size() && !std::isspace(static_cast<unsigned char>(line[word_end])))
      {
        ++word_end;
      }
      if (word_end == i)
      {
        break;
      }
      std::string word = line.substr(i, word_end - i);
      i = word_end;
      int n = static_cast<int>(utf8_length(word, 0, word.size()));
      // A word longer than a whole line is split. If five or fewer columns are left, the current
      // line is closed first; otherwise the piece joins it. E.g. with width 20, current line "abc"
      // and a 30-character word, room is 16, so "abc " plus 16 characters forms a line and the
      // other 14 go on the next.
      while (n > avail)
      {
        int room = w - static_cast<int>(cur.size()) - (fresh ? 0 : 1);
        if (room <= 5)
        {
          out.push_back(cur);
          cur = continuation;
          fresh = true;
          room = std::max(w - static_cast<int>(cur.size()), 1);
        }
        else if (!fresh)
        {
          cur += ' ';
        }
        cur += word.substr(0, static_cast<size_t>(room));
        out.push_back(cur);
        cur = continuation;
        fresh = true;
        word.erase(0, static_cast<size_t>(room));
        n = static_cast<int>(utf8_length(word, 0, word.size()));
      }
      if (!word.empty())
      {
        if (!fresh)
        {
          // A word that would pass the width after a space starts the next line.
          if (n + static_cast<int>(cur.size()) + 1 > w)
          {
            out.push_back(cur);
            cur = continuation;
          }
          else
          {
            cur += ' ';
          }
        }
        cur += word;
        fresh = false;
      }
    }
    // The last line is kept even when it holds only the indent.
    out.push_back(cur);
  }
  return out;
}

// Each glyph has 9 rows of 5 bits, with 0x10 as the leftmost column. Each run of set bits becomes
// one rect, one cell tall: row 0b01110 at scale 2 gives a single rect at x+2, 6 wide.
void Painter::glyph_rects(int glyph, int x, int y, int scale, std::vector<SDL_Rect>& rects)
{
  const auto& cells = glyph_cells(glyph);
  for (int r = 0; r < 9; ++r)
  {
    int a = 0;
    while (a < 5)
    {
      if (!(cells[r] & (0x10 >> a)))
      {
        ++a;
        continue;
      }
      int b = a;
      while (b < 5 && (cells[r] & (0x10 >> b)))
      {
        ++b;
      }
      rects.push_back(SDL_Rect{x + a * scale, y + r * scale, (b - a) * scale, scale});
      a = b;
    }
  }
}

// Both edges are scaled and rounded, and the size is their difference, so neighbouring rects meet
// with no gap or overlap. With draw_scale 1.5, x=1 and w=1 give x0 2 and width 1.
void Painter::fill_scaled(const std::vector<SDL_Rect>& logical, Colour colour)
{
  if (logical.empty())
  {
    return;
  }
  std::vector<SDL_Rect> pixels;
  pixels.reserve(logical.size());
  for (const SDL_Rect& r : logical)
  {
    const int x0 = near(draw_scale * r.x);
    const int y0 = near(draw_scale * r.y);
    pixels.push_back(SDL_Rect{x0, y0, near(draw_scale * (r.x + r.w)) - x0, near(draw_scale * (r.y + r.h)) - y0});
  }
  SDL_SetRenderDrawColor(renderer, colour.r, colour.g, colour.b, 255);
  SDL_RenderFillRects(renderer, pixels.data(), static_cast<int>(pixels.size()));
}

void Painter::fill_rect(int x, int y, int width, int height, Colour colour)
{
  fill_scaled({SDL_Rect{x, y, width, height}}, colour);
}

// Each character takes a cell 6*scale wide. k counts characters, so a whole UTF-8 sequence uses
// one cell. Spaces advance without drawing, and control bytes, DEL and non-ASCII characters use
// glyph 31.
void Painter::draw_text(int x, int y, int scale, Colour colour, const std::string& text)
{
  std::vector<SDL_Rect> rects;
  int k = 0;
  for (size_t i = 0; i < text.size(); ++i, ++k)
  {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ' ')
    {
      continue;
    }
    int glyph = 31; // '?'
    if (c > 32 && c < 127)
    {
      glyph = c - 32;
    }
    else if (c & 0x80)
    {
      while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80)
      {
        ++i;
      }
    }
    glyph_rects(glyph, x + 6 * scale * k, y, scale, rects);
  }
  // All the text's rects are filled in one call.
  fill_scaled(rects, colour);
}

int Painter::draw_text_block(int y, int scale, Colour colour, const std::string& text, int max_lines)
{
  if (max_lines <= 0)
  {
    return y;
  }
  const std::vector<std::string> lines = wrap_text(text, 780 / (6 * scale));
  const int count = std::min(static_cast<int>(lines.size()), max_lines);
  for (int i = 0; i < count; ++i)
  {
    std::string line = lines[i];
    if (i == count - 1 && count < static_cast<int>(lines.size()))
    {
      line += " ...";
    }
    draw_text(40, y + 11 * scale * i, scale, colour, line);
  }
  return y + 11 * scale * count;
}

void Painter::draw_progress(const Page& page, int y0, double now)
{
  const firstrun::BuildState& state = *page.progress;
  const int step = state.step.load();
  // The library's steps, the renderer's, then the end; the row of the step under way.
  constexpr int kRendererRow = firstrun::kBuildStepCount;
  constexpr int kRows = firstrun::kBuildStepCount + 2;
  // The renderer step is mapped onto the row after the library's steps.
  const int current = step == firstrun::kRendererStep ? kRendererRow : step;
  for (int i = 0; i < kRows; ++i)
  {
    const int y = y0 + 24 * i;
    std::string text = i < kRendererRow    ? firstrun::build_step_title(i)
                       : i == kRendererRow ? firstrun::build_step_title(firstrun::kRendererStep)
                                           : "Done: starting the game";
    const int total = state.total.load();
    // Job counts appear only on the current row among steps 4, 5 and the renderer, and only once
    // total is above zero.
    if ((i == 4 || i == 5 || i == kRendererRow) && i == current && total > 0)
    {
      text += "  (" + std::to_string(state.done.load()) + " of " + std::to_string(total) + ")";
    }
    int marker = 97;
    Colour marker_colour = kMuted;
    Colour text_colour = kMuted;
    // A negative step marks no row finished; kBuildStepCount marks every row finished, the last
    // one included.
    if (step >= 0 && (step == firstrun::kBuildStepCount || i < current))
    {
      marker = 95;
      marker_colour = kGreen;
      text_colour = kText;
    }
    else if (i == current)
    {
      marker = 96;
      marker_colour = kAccent;
      text_colour = kText;
    }
    else if (i == kRows - 1)
    {
      marker_colour = kBarBackground;
    }
    std::vector<SDL_Rect> rects;
    glyph_rects(marker, 40, y + 2, 2, rects);
    fill_scaled(rects, marker_colour);
    draw_text(76, y, 2, text_colour, text);
  }
  const int bar_y = y0 + 224;
  const double t = firstrun::build_progress_fraction(state);
  fill_rect(40, bar_y + 14, 690, 20, kBarBackground);
  // The bar fill is 690*t px, drawn in the error colour once outcome is nonzero; the percentage is
  // truncated.
  fill_rect(40, bar_y + 14, static_cast<int>(690 * t), 20, state.outcome.load() == 0 ? kAccent : kError);
  fill_rect(40, bar_y + 14, 690, 2, kLine);
  fill_rect(40, bar_y + 32, 690, 2, kLine);
  fill_rect(40, bar_y + 14, 2, 20, kLine);
  fill_rect(728, bar_y + 14, 2, 20, kLine);
  char percent[16];
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(t * 100));
  draw_text(744, bar_y + 17, 2, kText, percent);
  draw_text(40, bar_y + 50, 2, kMuted, "Elapsed " + format_elapsed(now - page_start));
}

// hits is rebuilt on every draw, so hit tests use the layout last drawn.
void Painter::draw_buttons(const Page& page, int y)
{
  hits.clear();
  int total = 0;
  for (const Button& button : page.buttons)
  {
    total += 12 * static_cast<int>(utf8_length(button.label, 0, button.label.size())) + 48 + 16;
  }
  // Buttons are right-aligned: each is 12 px per character plus 48 wide, with 16 px after it, so
  // the last one ends at 820. One "OK" button has width 72 and total 88, so x is 748.
  int x = total > 0 ? 836 - total : 820;
  for (size_t i = 0; i < page.buttons.size(); ++i)
  {
    const Button& button = page.buttons[i];
    const int index = static_cast<int>(i);
    const int width = 12 * static_cast<int>(utf8_length(button.label, 0, button.label.size())) + 48;
    hits.push_back(HitEntry{button, x, y, width, 44});
    // The pressed look shows only while the pointer is still over the pressed button.
    const bool is_pressed = pressed == index && hover == index;
    const bool is_hovered = hover == index && pressed != index;
    if (button.primary)
    {
      fill_rect(x, y, width, 44, is_pressed ? kPrimaryPressed : is_hovered ? kPrimaryHover : kAccent);
      draw_text(x + 24, y + 15, 2, kPrimaryLabel, button.label);
    }
    else
    {
      fill_rect(x, y, width, 44, is_pressed ? kSecondaryPressed : is_hovered ? kSecondaryHover : kSecondary);
      fill_rect(x, y, width, 2, kLine);
      fill_rect(x, y + 42, width, 2, kLine);
      fill_rect(x, y, 2, 44, kLine);
      fill_rect(x + width - 2, y, 2, 44, kLine);
      draw_text(x + 24, y + 15, 2, kText, button.label);
    }
    if (focus == index)
    {
      fill_rect(x - 4, y - 4, width + 8, 2, kText);
      fill_rect(x - 4, y + 46, width + 8, 2, kText);
      fill_rect(x - 4, y - 4, 2, 52, kText);
      fill_rect(x + width + 2, y - 4, 2, 52, kText);
    }
    x += width + 16;
  }
}

void Painter::draw_page(const Page& page, double now)
{
  SDL_SetRenderDrawColor(renderer, kBackground.r, kBackground.g, kBackground.b, 255);
  SDL_RenderClear(renderer);
  // Kind 0 gets the accent stripe, although kind_colour gives plain text for it.
  fill_rect(0, 0, 860, 6, page.kind == 0 ? kAccent : kind_colour(page.kind));
  int y = draw_text_block(44, 3, kind_colour(page.kind), page.title, 2) + 18;
  if (page.progress)
  {
    if (!page.body.empty())
    {
      y = draw_text_block(y, 2, kText, page.body, 3) + 14;
    }
    draw_progress(page, y, now);
  }
  else
  {
    // Without a note the text area ends at 496, with one at 474. The body gets (h-y)/22 lines.
    // When details follow, the body gets all but 5 lines once there are at least 9, else 3, and
    // the details fill what remains: y=100 with no note gives 18 lines, 13 for the body.
    const int h = page.note.empty() ? 496 : 474;
    if (!page.body.empty())
    {
      const int l = (h - y) / 22;
      const int lines = !page.details.empty() ? (l >= 9 ? l - 5 : 3) : (l >= 2 ? l : 1);
      y = draw_text_block(y, 2, kText, page.body, lines) + 14;
    }
    if (!page.details.empty())
    {
      fill_rect(28, y - 4, 3, std::max(h - y, 1), kLine);
      draw_text_block(y, 2, kMuted, page.details, std::max((h - y) / 22, 1));
    }
  }
  if (!page.note.empty())
  {
    draw_text(40, 484, 2, kMuted, page.note);
  }
  draw_buttons(page, 516);
}

void Painter::save_screenshot(const std::string& name)
{
  // Does nothing but print a line unless VESK_UI_SHOT_DIR names a folder.
  const char* folder = std::getenv("VESK_UI_SHOT_DIR");
  if (!folder || !*folder)
  {
    print_flush("[ui] shot %s: VESK_UI_SHOT_DIR is not set\n", name.c_str());
    return;
  }
  int width = 0;
  int height = 0;
  SDL_GetRendererOutputSize(renderer, &width, &height);
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!surface)
  {
    return;
  }
  SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, surface->pixels, surface->pitch);
  const std::string path = std::string(folder) + "/" + name + ".bmp";
  // The last argument makes SDL close the file. If the file cannot be opened, the save fails and
  // SDL_GetError gives the reason in the printed line.
  const int saved = SDL_SaveBMP_RW(surface, SDL_RWFromFile(path.c_str(), "wb"), 1);
  SDL_FreeSurface(surface);
  print_flush("[ui] shot %s -> %s (%s)\n", name.c_str(), path.c_str(), saved == 0 ? "ok" : SDL_GetError());
}

} // namespace vesk::ui
