#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Kiln
{
// The renderer's file dialogs. The shown dialog comes from a provider: a dialog program (zenity, then kdialog) by
// default, a scripted one in tests. Where no dialog program can run, a fallback asks instead (the inspector's
// path-entry popup) and answers on a later frame. A dialog asked for inside a Deferred scope (the inspector's frames,
// built on the present thread) is shown on a thread of its own, so that frames go on meanwhile; its answer runs at
// the next runAnswers(), before the frame's windows are begun. So an answer never calls ImGui: it records what
// happened, and the panel that asked shows it (opens its popup) on its next draw. A dialog an answer asks for is
// shown on a thread of its own too.
class FileDialog
{
public:
  // Display name and comma-separated extension list ("png,jpg"), UTF-8.
  struct Filter
  {
    std::string name;
    std::string pattern;
  };

  enum class Kind
  {
    Open,
    Save,
    Directory
  };

  // Gets the chosen path, empty when the user cancelled.
  using Answer = std::function<void(const std::filesystem::path&)>;

  class Provider
  {
  public:
    virtual ~Provider() = default;
    // The chosen path (empty on cancel or error), or nothing when no dialog could be shown at all. Once end is set
    // (the asker went) a dialog still shown is closed and answers an empty path.
    virtual std::optional<std::filesystem::path> show(Kind kind, const std::vector<Filter>& filters,
                                                      const std::atomic<bool>& end) = 0;
  };

  class Fallback
  {
  public:
    virtual ~Fallback() = default;
    // Asks for a path; the answer runs once, when the user is done.
    virtual void ask(Kind kind, const std::vector<Filter>& filters, Answer answer) = 0;
  };

  // True while any file dialog is shown.
  static std::atomic<bool> isOpen;

  // While one lives, dialogs asked for on its thread are shown on a thread of their own; one at a time (another
  // asked for meanwhile is answered with an empty path).
  class Deferred
  {
  public:
    Deferred();
    ~Deferred();
    Deferred(const Deferred&) = delete;
    Deferred& operator=(const Deferred&) = delete;
  };
  // Runs the answers of the deferred dialogs that closed since (the fallback asks where no program could run).
  static void runAnswers();
  // Forgets the answers of deferred dialogs, those still shown included (their askers go): ends the dialogs still
  // shown and returns once they have closed.
  static void dropAnswers();

  // Each hands the answer the chosen path: at once when a dialog program ran, later through the fallback when none
  // could; with neither the answer gets an empty path.
  static void getOpenFilename(const std::vector<Filter>& filters, Answer answer);
  static void getSaveFilename(const std::vector<Filter>& filters, Answer answer);
  static void getDirectoryPath(Answer answer);

  // Null restores the dialog programs.
  static void setProvider(Provider* provider);
  static void setFallback(Fallback* fallback);
  // Removes the fallback when it is the one set.
  static void clearFallback(Fallback* fallback);

private:
  static void show(Kind kind, const std::vector<Filter>& filters, Answer answer);
  // Hands the provider's result to the answer, or the fallback when nothing could be shown.
  static void deliver(Kind kind, const std::vector<Filter>& filters, Answer answer,
                      const std::optional<std::filesystem::path>& shown);
};

// Runs zenity, or kdialog when zenity is not installed, without a shell. Shows nothing without a display. Ends the
// program it started once end is set.
class DialogProgramProvider final : public FileDialog::Provider
{
public:
  std::optional<std::filesystem::path> show(FileDialog::Kind kind, const std::vector<FileDialog::Filter>& filters,
                                            const std::atomic<bool>& end) override;

  // The argument lists for one dialog (without the program name).
  static std::vector<std::string> zenityArguments(FileDialog::Kind kind,
                                                  const std::vector<FileDialog::Filter>& filters);
  static std::vector<std::string> kdialogArguments(FileDialog::Kind kind,
                                                   const std::vector<FileDialog::Filter>& filters);
};

// The filter's extensions as glob patterns ("*.dds *.png").
std::string filterGlobs(const FileDialog::Filter& filter);
} // namespace Kiln
