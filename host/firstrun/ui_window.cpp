// The first-run window: opening, the page loop, events and scripted actions.
#include "host/firstrun/ui_window.h"

#include "common/console.h"
#include "common/file_dialog.h"
#include "common/platform.h"
#include "host/firstrun/first_run.h"

#include <SDL.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace vesk::ui
{

namespace
{

// Half-open rectangle, so the right and bottom edges are outside. With x 100 and width 50, the
// columns 100 to 149 hit.
bool contains(const HitEntry& hit, int x, int y)
{
  return x >= hit.x && x < hit.x + hit.width && y >= hit.y && y < hit.y + hit.height;
}

// Xlib ends the process after this: a closed first-run window's code.
[[noreturn]] void display_connection_lost(const char* reason)
{
  print_error_flush("[first-run] %s; closing\n", reason);
  platform::exit_now(firstrun::kResultClosed);
}

bool is_close(const SDL_Event& event)
{
  return event.type == SDL_QUIT || (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE);
}

// Returns the first entry containing the canvas point, or -1 when none does. With overlapping
// entries, the earlier one wins.
int hit_index(const Painter& painter, int x, int y)
{
  for (size_t i = 0; i < painter.hits.size(); ++i)
  {
    if (contains(painter.hits[i], x, y))
    {
      return static_cast<int>(i);
    }
  }
  return -1;
}

} // namespace

bool scripted_mode()
{
  const char* actions = std::getenv("VESK_UI_ACTIONS");
  // An empty VESK_UI_ACTIONS counts as not scripted.
  return actions && *actions;
}

double now_seconds()
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Splits text at '|' into actions, and each item at its first '=' into name and value. For
// example, "waitpage=home|click=ok||quit" gives three actions: the empty item is skipped and quit
// has an empty value. A null or empty text adds nothing.
void load_script(const char* text, std::deque<ScriptAction>& queue)
{
  const std::string all = text ? text : "";
  size_t pos = 0;
  while (pos <= all.size() && !all.empty())
  {
    size_t end = all.find('|', pos);
    if (end == std::string::npos)
    {
      end = all.size();
    }
    const std::string item = all.substr(pos, end - pos);
    pos = end + 1;
    if (!item.empty())
    {
      const size_t eq = item.find('=');
      queue.push_back(eq == std::string::npos ? ScriptAction{item, ""}
                                              : ScriptAction{item.substr(0, eq), item.substr(eq + 1)});
    }
    // Ends after the last item, including the empty one that a trailing '|' leaves.
    if (end == all.size())
    {
      break;
    }
  }
}

Window::~Window()
{
  close();
}

// Keeps the window and renderer in m_painter only when every step succeeds, so is_open stays false
// after a failure and error holds SDL's message. A second call on an open window returns true at
// once.
bool Window::open(bool hidden, std::string& error)
{
  if (m_painter)
  {
    return true;
  }
  if (SDL_Init(SDL_INIT_VIDEO) != 0)
  {
    error = std::string("SDL_Init failed: ") + SDL_GetError();
    return false;
  }
  // A driver name here means there is no real display. Video is shut down again before reporting
  // it.
  if (const char* driver = platform::video_driver_without_display())
  {
    error = std::string("no display: SDL's video driver is \"") + driver + "\"";
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  const bool scripted = scripted_mode();
  int width = kCanvasWidth;
  int height = kCanvasHeight;
  // Hidden and scripted windows keep the canvas size, so mouse_scale comes out as 1.
  if (!hidden && !scripted)
  {
    platform::default_window_size(width, height);
  }
  int x = 0;
  int y = 0;
  platform::centred_window_position(width, height, x, y);
  auto painter = std::make_unique<Painter>();
  painter->window = SDL_CreateWindow("Vesk Curbline 3 (N64 xrt)", x, y, width, height,
                                     SDL_WINDOW_ALLOW_HIGHDPI | (hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN));
  if (!painter->window)
  {
    error = std::string("SDL_CreateWindow failed: ") + SDL_GetError();
    return false;
  }
  // A window destroyed from outside closes the page as a close does; a lost display ends the process.
  platform::watch_display(&display_connection_lost);
  // Converts window pixels to canvas units. A 1720-wide window gives 0.5, so a mouse at x 860
  // lands on canvas x 430.
  painter->mouse_scale = width > 0 ? static_cast<double>(kCanvasWidth) / width : 1.0;
  // The accelerated, vsynced renderer is tried only for a visible interactive window without
  // VESK_UI_SOFTWARE. Otherwise, or if it fails, the software renderer is used.
  if (!hidden && !scripted && !std::getenv("VESK_UI_SOFTWARE"))
  {
    painter->renderer = SDL_CreateRenderer(painter->window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
  }
  if (!painter->renderer)
  {
    painter->renderer = SDL_CreateRenderer(painter->window, -1, SDL_RENDERER_SOFTWARE);
  }
  if (!painter->renderer)
  {
    error = std::string("SDL_CreateRenderer failed: ") + SDL_GetError();
    SDL_DestroyWindow(painter->window);
    return false;
  }
  int output_width = 0;
  int output_height = 0;
  SDL_GetRendererOutputSize(painter->renderer, &output_width, &output_height);
  // Converts canvas units to output pixels, which can exceed the window size on a high-DPI
  // display. 1720 output pixels give 2.0.
  painter->draw_scale = output_width > 0 ? static_cast<double>(output_width) / kCanvasWidth : 1.0;
  const char* actions = std::getenv("VESK_UI_ACTIONS");
  if (actions && *actions)
  {
    load_script(actions, painter->script);
    painter->scripted = true;
  }
  m_painter = std::move(painter);
  return true;
}

void Window::close()
{
  // Returns at once when nothing is open, so the destructor can still call it after an explicit
  // close.
  if (!m_painter)
  {
    return;
  }
  SDL_DestroyRenderer(m_painter->renderer);
  SDL_DestroyWindow(m_painter->window);
  m_painter.reset();
}

bool Window::take_scripted_pick(std::string& path)
{
  // Hands over a stored pick once. The flag is cleared, so the next call returns false until
  // another pick action runs.
  if (!m_painter || !m_painter->pick_pending)
  {
    return false;
  }
  path = m_painter->scripted_pick;
  m_painter->pick_pending = false;
  return true;
}

// Puts the action back at the queue's front to retry 0.2 s later, until limit seconds after its
// first try. After that it is dropped with a message. A zero deadline means no retry is in
// progress: a waitpage first retried at now 100 keeps retrying until 160.
void Window::retry_action(const ScriptAction& action, const Page& page, double now, double limit)
{
  Painter& p = *m_painter;
  if (p.retry_deadline == 0.0)
  {
    p.retry_deadline = now + limit;
  }
  if (now < p.retry_deadline)
  {
    p.script.push_front(action);
    p.next_action_time = now + 0.2;
    return;
  }
  p.retry_deadline = 0.0;
  print_flush("[ui] script: gave up on %s=%s (page '%s')\n", action.name.c_str(), action.value.c_str(),
              page.id.c_str());
}

bool Window::apply_script_action(const Page& page, double now, Answer& answer)
{
  Painter& p = *m_painter;
  // Runs at most one action per call, and only once next_action_time has passed.
  if (p.script.empty() || now < p.next_action_time)
  {
    return false;
  }
  const ScriptAction action = p.script.front();
  p.script.pop_front();
  print_flush("[ui] script: %s%s%s on page '%s'\n", action.name.c_str(), action.value.empty() ? "" : "=",
              action.value.c_str(), page.id.c_str());
  const std::string& name = action.name;
  if (name == "waitpage")
  {
    // On the right page, the next action waits half a second. Otherwise the action is retried for
    // up to 60 s.
    if (page.id == action.value)
    {
      p.retry_deadline = 0.0;
      p.next_action_time = now + 0.5;
    }
    else
    {
      retry_action(action, page, now, 60.0);
    }
  }
  else if (name == "wait")
  {
    // The value is in seconds. Text atof cannot read gives 0, so there is no delay.
    p.next_action_time = now + std::atof(action.value.c_str());
  }
  else if (name == "shot")
  {
    p.save_screenshot(action.value);
    p.next_action_time = now + 0.1;
  }
  else if (name == "pick")
  {
    // The path reaches the caller only through take_scripted_pick.
    p.scripted_pick = action.value;
    p.pick_pending = true;
    p.next_action_time = now + 0.05;
  }
  else if (name == "click")
  {
    for (const HitEntry& hit : p.hits)
    {
      // The button must have a hit entry. Otherwise the action is retried for up to 10 s.
      if (hit.button.id == action.value)
      {
        p.retry_deadline = 0.0;
        p.next_action_time = now + 0.3;
        answer = Answer{action.value, ""};
        return true;
      }
    }
    retry_action(action, page, now, 10.0);
  }
  else if (name == "drop")
  {
    // Dropped as the desktop drops a file: the page takes it as it takes one from the desktop.
    p.next_action_time = now + 0.3;
    // Queued as a real drop, so run_page handles it and frees the copied string.
    SDL_Event event{};
    event.type = SDL_DROPFILE;
    event.drop.file = SDL_strdup(action.value.c_str());
    event.drop.windowID = SDL_GetWindowID(p.window);
    // SDL_PushEvent returns 1 when the event is queued. On any other result the copy is freed
    // here.
    if (SDL_PushEvent(&event) != 1)
    {
      SDL_free(event.drop.file);
    }
  }
  else if (name == "key")
  {
    if (action.value == "enter" && !page.buttons.empty())
    {
      // Focus is clamped between 0 and the last button, so focus 5 on a two-button page presses
      // button 1.
      const int index = std::min(p.focus, static_cast<int>(page.buttons.size()) - 1);
      answer = Answer{page.buttons[static_cast<size_t>(std::max(index, 0))].id, ""};
      return true;
    }
    if (action.value == "escape")
    {
      // Unlike the keyboard's escape in run_page, which needs a cancel or quit button, this always
      // answers $close. Other key values do nothing.
      answer = Answer{"$close", ""};
      return true;
    }
  }
  else if (name == "quit")
  {
    answer = Answer{"$close", ""};
    return true;
  }
  else
  {
    print_flush("[ui] script: unknown action %s\n", name.c_str());
  }
  return false;
}

// Shows page until an answer. The answer is a button id from a key or click, $drop for an accepted
// drop, $close, $done once done returns true, or $timeout for an idle script. Each pass handles
// one event. When no event is waiting, it checks done, draws, runs one script action and presents,
// then sleeps 25 ms.
Answer Window::run_page(const Page& page, const std::function<bool(const Page&)>& done)
{
  Painter& p = *m_painter;
  if (page.id != p.last_page_id)
  {
    print_flush("[ui] page %s: %s\n", page.id.c_str(), page.title.c_str());
    p.last_page_id = page.id;
  }
  p.page_start = now_seconds();
  p.hover = -1;
  p.pressed = -1;
  p.focus = 0;
  // Focus starts on the last primary button, or on button 0 when none is primary.
  for (size_t i = 0; i < page.buttons.size(); ++i)
  {
    if (page.buttons[i].primary)
    {
      p.focus = static_cast<int>(i);
    }
  }
  p.idle_start = p.page_start;
  const char* idle_text = std::getenv("VESK_UI_IDLE_S");
  // The idle limit is 20 s unless VESK_UI_IDLE_S is set. Text atof cannot read gives 0.
  const double idle_limit = idle_text ? std::atof(idle_text) : 20.0;
  const int button_count = static_cast<int>(page.buttons.size());

  while (true)
  {
    const char* lost = platform::display_lost();
    // With the display lost or an interrupt, the first time this happens closes the page. After
    // that, a page with a done callback polls it every 25 ms until it returns true. Any other page
    // closes at once.
    if (lost || platform::interrupted().load())
    {
      if (!p.closed && lost)
        print_error_flush("[first-run] the first-run window is gone (%s); closing\n", lost);
      else if (!p.closed)
        print_error_flush("[first-run] closing the first-run window (%s)\n", platform::interrupt_name());
      // Nothing to draw on, or nothing more to ask: a page that waits for work to end still waits for it, once it
      // was closed.
      if (!p.closed || !done)
      {
        p.closed = true;
        return Answer{"$close", ""};
      }
      if (done(page))
        return Answer{"$done", ""};
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      continue;
    }
    SDL_Event event;
    if (SDL_PollEvent(&event))
    {
      if (is_close(event))
      {
        return Answer{"$close", ""};
      }
      switch (event.type)
      {
      case SDL_KEYDOWN:
      {
        const SDL_Keycode key = event.key.keysym.sym;
        const bool shift = (event.key.keysym.mod & KMOD_SHIFT) != 0;
        // Enter, keypad enter and space press the focused button. The modulo keeps the index
        // inside the buttons.
        if ((key == SDLK_RETURN || key == SDLK_KP_ENTER || key == SDLK_SPACE) && button_count > 0)
        {
          return Answer{page.buttons[static_cast<size_t>(p.focus % button_count)].id, ""};
        }
        if (key == SDLK_ESCAPE)
        {
          // Escape answers with the first cancel or quit button. Without one it does nothing.
          for (const Button& button : page.buttons)
          {
            if (button.id == "cancel" || button.id == "quit")
            {
              return Answer{button.id, ""};
            }
          }
        }
        else if ((key == SDLK_TAB || key == SDLK_LEFT || key == SDLK_RIGHT) && button_count > 0)
        {
          const bool back = key == SDLK_LEFT || shift;
          // Adding count minus 1 steps back without going negative. With 3 buttons, focus 0 goes
          // back to 2, and forward from 2 to 0.
          p.focus = (p.focus + (back ? button_count - 1 : 1)) % button_count;
        }
        break;
      }
      case SDL_MOUSEMOTION:
        // Event coordinates are window pixels. mouse_scale turns them into canvas units for the
        // hit test.
        p.hover = hit_index(p, static_cast<int>(event.motion.x * p.mouse_scale),
                            static_cast<int>(event.motion.y * p.mouse_scale));
        break;
      case SDL_MOUSEBUTTONDOWN:
        if (event.button.button == SDL_BUTTON_LEFT)
        {
          p.pressed = hit_index(p, static_cast<int>(event.button.x * p.mouse_scale),
                                static_cast<int>(event.button.y * p.mouse_scale));
        }
        break;
      case SDL_MOUSEBUTTONUP:
        if (event.button.button == SDL_BUTTON_LEFT)
        {
          const int index = hit_index(p, static_cast<int>(event.button.x * p.mouse_scale),
                                      static_cast<int>(event.button.y * p.mouse_scale));
          // A click needs the press and the release on the same entry. Releasing anywhere else
          // drops the press.
          if (index >= 0 && index == p.pressed)
          {
            return Answer{p.hits[static_cast<size_t>(index)].button.id, ""};
          }
          p.pressed = -1;
        }
        break;
      case SDL_DROPFILE:
      {
        // The path is copied before SDL's string is freed. The string is freed even when this page
        // ignores the drop.
        Answer answer{"$drop", event.drop.file ? event.drop.file : ""};
        SDL_free(event.drop.file);
        if (page.takes_drop)
        {
          return answer;
        }
        break;
      }
      default:
        break;
      }
      // Drains every queued event before the page is drawn again.
      continue;
    }
    if (done && done(page))
    {
      return Answer{"$done", ""};
    }
    const double now = now_seconds();
    p.draw_page(page, now);
    Answer answer;
    if (apply_script_action(page, now, answer))
    {
      return answer;
    }
    // While actions remain the idle clock restarts, so the limit counts from when the queue became
    // empty.
    if (!p.script.empty())
    {
      p.idle_start = now;
    }
    // Only a scripted page without a done callback can time out.
    if (p.scripted && p.script.empty() && !done && now - p.idle_start > idle_limit)
    {
      print_flush("[ui] script: nothing left to do on page '%s' (waited %.0f s)\n", page.id.c_str(), idle_limit);
      return Answer{"$timeout", ""};
    }
    SDL_RenderPresent(p.renderer);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

bool Window::resume_page(const Page& page)
{
  Painter& p = *m_painter;
  SDL_PumpEvents();
  SDL_Event event;
  // Drop events carry strings that SDL allocated, so they are taken one at a time and freed rather
  // than flushed.
  while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_DROPFILE, SDL_DROPTEXT) == 1)
  {
    SDL_free(event.drop.file);
  }
  // Keys, the mouse, controllers, touch, the clipboard and the other drop events.
  SDL_FlushEvents(SDL_KEYDOWN, SDL_DROPCOMPLETE);
  p.draw_page(page, now_seconds());
  SDL_RenderPresent(p.renderer);
  // The first call counts the waiting quit and window events, and the second copies that many
  // without removing them. Only a close among them counts.
  const int queued = SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_QUIT, SDL_WINDOWEVENT);
  std::vector<SDL_Event> waiting(static_cast<size_t>(std::max(queued, 0)));
  const int peeked =
      SDL_PeepEvents(waiting.data(), static_cast<int>(waiting.size()), SDL_PEEKEVENT, SDL_QUIT, SDL_WINDOWEVENT);
  return std::any_of(waiting.begin(), waiting.begin() + std::max(peeked, 0), is_close);
}

#ifndef _WIN32
// Returns true with path set only when a file was chosen. A cancel returns false with error empty,
// which sets it apart from a dialog that could not start or failed.
bool open_file_dialog(std::string& path, std::string& error)
{
  error.clear();
  // An interrupt ends the dialog, and the page closes.
  const FileDialogAnswer answer = run_dialog_program(
      "zenity", {"--file-selection", "--title=Choose your ROM", "--file-filter=N64 ROM | *.z64 *.n64 *.v64"},
      &platform::interrupted());
  switch (answer.outcome)
  {
  case FileDialogOutcome::Chosen:
    path = answer.path;
    return true;
  case FileDialogOutcome::Unavailable:
    error = "the file dialog could not start";
    return false;
  case FileDialogOutcome::Failed:
    error = "the file dialog failed";
    return false;
  case FileDialogOutcome::Cancelled:
    break;
  }
  return false;
}
#endif

} // namespace vesk::ui
