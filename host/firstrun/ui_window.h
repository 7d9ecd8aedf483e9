// The first-run window: pages with texts, buttons and a build-progress block, drawn with a pixel font,
// with drag and drop, a file dialog, and a scripted mode for unattended runs.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Rect;

namespace vesk::firstrun
{
struct BuildState;
}

namespace vesk::ui
{

constexpr int kCanvasWidth = 860;
constexpr int kCanvasHeight = 600;

struct Button
{
  std::string id;
  std::string label;
  bool primary = false;
};

struct Page
{
  Page(std::string page_id, std::string page_title, int page_kind, std::string page_body)
      : id(std::move(page_id)), title(std::move(page_title)), kind(page_kind), body(std::move(page_body))
  {
  }
  std::string id;
  std::string title;
  int kind = 0; // 0 plain, 1 warning, 2 error, 3 green
  std::string body;
  std::string details;
  std::string note;
  std::vector<Button> buttons;
  const firstrun::BuildState* progress = nullptr;
  // A file dropped on the window ends the page ("$drop"); on other pages a drop is ignored.
  bool takes_drop = false;
};

struct Answer
{
  std::string choice;
  std::string path;
};

struct ScriptAction
{
  std::string name;
  std::string value;
};

struct Colour
{
  unsigned char r, g, b;
};

struct HitEntry
{
  Button button;
  int x, y, width, height;
};

// Window state: drawing, hit testing and the script.
class Painter
{
public:
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  double draw_scale = 1.0;
  double mouse_scale = 1.0;
  std::vector<HitEntry> hits;
  int hover = -1;
  int pressed = -1;
  int focus = 0;
  std::string last_page_id;
  double page_start = 0.0;
  std::deque<ScriptAction> script;
  bool scripted = false;
  double next_action_time = 0.0;
  double retry_deadline = 0.0;
  std::string scripted_pick;
  bool pick_pending = false;
  double idle_start = 0.0;
  // The window or its display went away, or an interrupt came, and the page that showed was closed.
  bool closed = false;

  void draw_page(const Page& page, double now);
  void fill_rect(int x, int y, int width, int height, Colour colour);
  void draw_text(int x, int y, int scale, Colour colour, const std::string& text);
  int draw_text_block(int y, int scale, Colour colour, const std::string& text, int max_lines);
  void draw_progress(const Page& page, int y, double now);
  void draw_buttons(const Page& page, int y);
  static void glyph_rects(int glyph, int x, int y, int scale, std::vector<SDL_Rect>& rects);
  void save_screenshot(const std::string& name);

private:
  void fill_scaled(const std::vector<SDL_Rect>& logical, Colour colour);
};

class Window
{
public:
  Window() = default;
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  bool open(bool hidden, std::string& error);
  void close();
  bool is_open() const { return m_painter != nullptr; }
  Answer run_page(const Page& page, const std::function<bool(const Page&)>& done = {});
  // Takes the page up again after a time its events were not read (a file dialog was open): the input that came
  // meanwhile (keys, clicks, drops) was not meant for a page and is dropped, and the page is drawn again. A close that
  // came meanwhile stays queued; true when there is one.
  bool resume_page(const Page& page);
  bool take_scripted_pick(std::string& path);
  // Runs the next due scripted action; true with the answer set when it ended the page.
  bool apply_script_action(const Page& page, double now, Answer& answer);
  void retry_action(const ScriptAction& action, const Page& page, double now, double limit);

private:
  std::unique_ptr<Painter> m_painter;
};

bool scripted_mode();
double now_seconds();
bool open_file_dialog(std::string& path, std::string& error);
void load_script(const char* text, std::deque<ScriptAction>& queue);

Colour kind_colour(int kind);
std::vector<std::string> wrap_text(const std::string& text, int width);
std::string format_elapsed(double seconds);
// The cells of a glyph, 9 rows of 5 bits (bit 4 the leftmost column); glyphs 0-94 are ASCII 32-126,
// 95-98 the check, arrow, dot and cross markers.
const std::array<unsigned char, 9>& glyph_cells(int glyph);

} // namespace vesk::ui
