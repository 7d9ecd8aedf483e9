// The file chooser where no native dialog is built in: a dialog program (zenity, kdialog), run with an argument
// list (never a shell line), its answer read from its first output line. POSIX only.
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace vesk
{

enum class FileDialogOutcome
{
  Chosen,
  Cancelled,
  Unavailable,
  Failed
};

struct FileDialogAnswer
{
  FileDialogOutcome outcome = FileDialogOutcome::Cancelled;
  std::string path;
};

// Runs `<program> <arguments>` found through PATH: Chosen with the path when it exits 0 with an answer, Cancelled
// when it exits 1 or answers nothing, Unavailable when it cannot start, Failed otherwise. Once end is set the program
// is ended (that process only) and the answer is Cancelled.
FileDialogAnswer run_dialog_program(const std::string& program, const std::vector<std::string>& arguments,
                                    const std::atomic<bool>* end = nullptr);

} // namespace vesk
