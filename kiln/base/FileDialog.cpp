/*
 * Runs file dialogs either inline, where the provider's show blocks the caller, or, inside a
 * Deferred scope, on a detached thread whose result is queued in a process-wide DeferredAnswers
 * and handed to its answer by the next runAnswers. Either way deliver passes the chosen or empty
 * path to the answer, or, when the provider could show nothing, reports that once and hands the
 * request to the fallback. dropAnswers discards queued results, sets the end flag the pending
 * threads share, installs a fresh one and waits until no dialog thread is left. isOpen refuses a
 * second deferred dialog.
 */
#include "kiln/base/FileDialog.h"

#include "common/refusals.h"

#ifndef _WIN32
#include "common/file_dialog.h"
#endif

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

namespace Kiln
{
namespace
{
DialogProgramProvider s_programs;
std::atomic<FileDialog::Provider*> s_provider = &s_programs;
std::atomic<FileDialog::Fallback*> s_fallback = nullptr;
// Makes deliver print its message once per process.
std::atomic<bool> s_unavailableReported = false;
// Dialogs asked for on this thread run on a thread of their own.
thread_local bool t_deferred = false;

struct DeferredAnswer
{
  FileDialog::Kind kind = FileDialog::Kind::Open;
  std::vector<FileDialog::Filter> filters;
  FileDialog::Answer answer;
  std::optional<std::filesystem::path> shown;
};

// The answers of deferred dialogs that closed, and the end flag of the dialogs asked for since the last drop: a drop
// sets it, and a dialog ended so answers nothing.
struct DeferredAnswers
{
  std::mutex mutex;
  std::vector<DeferredAnswer> closed;
  // Shared so each dialog thread keeps the flag it started with; dropAnswers sets that one and
  // installs a new one, which only later dialogs see.
  std::shared_ptr<std::atomic<bool>> end = std::make_shared<std::atomic<bool>>(false);
  // Dialog threads whose provider has not returned yet.
  int shown = 0;
  std::condition_variable shownChanged;
};
// Never destroyed: a dialog thread may still close after the program began to exit.
DeferredAnswers& deferredAnswers()
{
  static DeferredAnswers* s_answers = new DeferredAnswers;
  return *s_answers;
}

std::vector<std::string> extensions(const FileDialog::Filter& filter)
{
  std::vector<std::string> list;
  std::stringstream stream(filter.pattern);
  std::string extension;
  // No trimming: "png,jpg" gives png and jpg, "png, jpg" keeps the space; an empty pattern gives
  // no extensions.
  while (std::getline(stream, extension, ','))
  {
    list.push_back(extension);
  }
  return list;
}

#ifndef _WIN32
bool hasDisplay()
{
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable counts only when set and not empty.
  return (x11 != nullptr && x11[0] != '\0') || (wayland != nullptr && wayland[0] != '\0');
}
#endif
} // namespace

std::atomic<bool> FileDialog::isOpen = false;

std::string filterGlobs(const FileDialog::Filter& filter)
{
  std::string globs;
  for (const std::string& extension : extensions(filter))
  {
    // "png,jpg" gives "*.png *.jpg".
    globs += (globs.empty() ? "*." : " *.") + extension;
  }
  return globs;
}

void FileDialog::getOpenFilename(const std::vector<Filter>& filters, Answer answer)
{
  show(Kind::Open, filters, std::move(answer));
}

void FileDialog::getSaveFilename(const std::vector<Filter>& filters, Answer answer)
{
  show(Kind::Save, filters, std::move(answer));
}

void FileDialog::getDirectoryPath(Answer answer)
{
  show(Kind::Directory, {}, std::move(answer));
}

void FileDialog::setProvider(Provider* provider)
{
  s_provider = provider != nullptr ? provider : &s_programs;
}

void FileDialog::setFallback(Fallback* fallback)
{
  s_fallback = fallback;
}

void FileDialog::clearFallback(Fallback* fallback)
{
  // Compares with the given pointer, so a fallback set by someone else since is left in place.
  s_fallback.compare_exchange_strong(fallback, nullptr);
}

FileDialog::Deferred::Deferred()
{
  t_deferred = true;
}

FileDialog::Deferred::~Deferred()
{
  t_deferred = false;
}

void FileDialog::runAnswers()
{
  DeferredAnswers& answers = deferredAnswers();
  std::vector<DeferredAnswer> closedDialogs;
  {
    std::lock_guard lock(answers.mutex);
    // The queue is moved out and run without the lock, so an answer that asks for a dialog can
    // take it; the clear leaves the moved-from vector surely empty.
    closedDialogs = std::move(answers.closed);
    answers.closed.clear();
  }
  // A dialog an answer asks for does not hold the thread that runs the answers either.
  const bool deferred = std::exchange(t_deferred, true);
  for (DeferredAnswer& closed : closedDialogs)
  {
    deliver(closed.kind, closed.filters, std::move(closed.answer), closed.shown);
  }
  t_deferred = deferred;
}

void FileDialog::dropAnswers()
{
  DeferredAnswers& answers = deferredAnswers();
  std::unique_lock lock(answers.mutex);
  answers.closed.clear();
  answers.end->store(true);
  answers.end = std::make_shared<std::atomic<bool>>(false);
  // The wait releases the lock, which each dialog thread takes to count itself out; a provider
  // that ignores end keeps this waiting until its dialog closes.
  answers.shownChanged.wait(lock, [&] { return answers.shown == 0; });
}

void FileDialog::show(Kind kind, const std::vector<Filter>& filters, Answer answer)
{
  if (t_deferred)
  {
    // A second deferred dialog while one is shown gets an empty path at once, on the asking
    // thread.
    if (isOpen.exchange(true))
    {
      answer({});
      return;
    }
    DeferredAnswers& answers = deferredAnswers();
    Provider* provider = s_provider.load();
    std::error_code refused;
    {
      // Counted under the lock, which the dialog's thread takes before it counts itself out.
      std::lock_guard lock(answers.mutex);
      std::thread dialog =
          vesk::try_start_thread(refused,
                                 [&answers, provider, end = answers.end,
                                  closed = DeferredAnswer{kind, filters, answer, std::nullopt}]() mutable
                                 {
                                   closed.shown = provider->show(closed.kind, closed.filters, *end);
                                   std::lock_guard lock(answers.mutex);
                                   // After a drop the result is discarded, but isOpen and the
                                   // count are still released.
                                   if (!end->load())
                                   {
                                     answers.closed.push_back(std::move(closed));
                                   }
                                   isOpen.store(false);
                                   answers.shown--;
                                   answers.shownChanged.notify_all();
                                 });
      if (dialog.joinable())
      {
        answers.shown++;
        dialog.detach();
        return;
      }
    }
    // Without a thread for it the dialog is not shown, and answers as a cancel does.
    std::fprintf(stderr, "[kiln] %s: the file dialog is not shown\n",
                 vesk::cannot_start_text(vesk::thread_label("Kiln Dialog"), refused).c_str());
    std::fflush(stderr);
    isOpen.store(false);
    answer({});
    return;
  }
  static const std::atomic<bool> s_never = false;
  // Inline dialogs do not refuse a second one: the previous value is ignored, and s_never means
  // they are never ended.
  isOpen.exchange(true);
  const std::optional<std::filesystem::path> shown = s_provider.load()->show(kind, filters, s_never);
  isOpen.store(false);
  deliver(kind, filters, std::move(answer), shown);
}

void FileDialog::deliver(Kind kind, const std::vector<Filter>& filters, Answer answer,
                         const std::optional<std::filesystem::path>& shown)
{
  // A present but empty path is a cancel and goes to the answer as it is.
  if (shown.has_value())
  {
    answer(*shown);
    return;
  }
  if (!s_unavailableReported.exchange(true))
  {
    std::fputs("File dialogs: neither zenity nor kdialog could run (looked for them on PATH, with a display in DISPLAY "
               "or WAYLAND_DISPLAY); the inspector asks for paths in a text field.\n",
               stderr);
    std::fflush(stderr);
  }
  Fallback* fallback = s_fallback.load();
  // With no fallback the answer gets an empty path, as on cancel.
  if (fallback == nullptr)
  {
    answer({});
    return;
  }
  fallback->ask(kind, filters, std::move(answer));
}

std::vector<std::string> DialogProgramProvider::zenityArguments(FileDialog::Kind kind,
                                                                const std::vector<FileDialog::Filter>& filters)
{
  std::vector<std::string> args = {"--file-selection"};
  if (kind == FileDialog::Kind::Save)
  {
    args.push_back("--save");
  }
  else if (kind == FileDialog::Kind::Directory)
  {
    args.push_back("--directory");
  }
  // Example: Save with {"Images", "png,jpg"} gives --file-selection, --save, --file-filter=Images
  // | *.png *.jpg.
  for (const FileDialog::Filter& filter : filters)
  {
    args.push_back("--file-filter=" + filter.name + " | " + filterGlobs(filter));
  }
  return args;
}

std::vector<std::string> DialogProgramProvider::kdialogArguments(FileDialog::Kind kind,
                                                                 const std::vector<FileDialog::Filter>& filters)
{
  static constexpr const char* s_options[] = {"--getopenfilename", "--getsavefilename", "--getexistingdirectory"};
  // Indexed by int(kind), so the options follow the enum's order Open, Save, Directory; "." is the
  // starting folder.
  std::vector<std::string> args = {s_options[int(kind)], "."};
  if (kind != FileDialog::Kind::Directory && !filters.empty())
  {
    // One "globs|name" line per filter.
    std::string list;
    for (const FileDialog::Filter& filter : filters)
    {
      // Two filters give *.png *.jpg|Images and *.dds|Textures on separate lines, passed as one
      // argument.
      list += (list.empty() ? "" : "\n") + filterGlobs(filter) + "|" + filter.name;
    }
    args.push_back(list);
  }
  return args;
}

std::optional<std::filesystem::path> DialogProgramProvider::show(FileDialog::Kind kind,
                                                                 const std::vector<FileDialog::Filter>& filters,
                                                                 const std::atomic<bool>& end)
{
#ifdef _WIN32
  (void)kind;
  (void)filters;
  (void)end;
  return std::filesystem::path();
#else
  // No display returns nothing, so deliver turns to the fallback; when zenity is unavailable
  // kdialog is tried, and any outcome other than a choice or unavailability becomes an empty path,
  // which deliver treats as a cancel.
  if (!hasDisplay())
  {
    return std::nullopt;
  }
  vesk::FileDialogAnswer answer = vesk::run_dialog_program("zenity", zenityArguments(kind, filters), &end);
  if (answer.outcome == vesk::FileDialogOutcome::Unavailable)
  {
    answer = vesk::run_dialog_program("kdialog", kdialogArguments(kind, filters), &end);
  }
  switch (answer.outcome)
  {
  case vesk::FileDialogOutcome::Chosen:
    return std::filesystem::path(answer.path);
  case vesk::FileDialogOutcome::Unavailable:
    return std::nullopt;
  default:
    return std::filesystem::path();
  }
#endif
}
} // namespace Kiln
