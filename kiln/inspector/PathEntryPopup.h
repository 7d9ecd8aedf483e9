// Asks for a path in a modal ImGui popup where no file dialog program can run: a text field with the dialog's
// filters, OK and Cancel. The inspector draws it at the end of each of its frames.
#pragma once

#include "kiln/base/FileDialog.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Kiln
{
class PathEntryPopup final : public FileDialog::Fallback
{
public:
  static constexpr const char* PopupId = "Enter a path##pathEntry";

  // A request still waiting is cancelled first.
  void ask(FileDialog::Kind kind, const std::vector<FileDialog::Filter>& filters, FileDialog::Answer answer) override;
  // Inside an ImGui frame, outside any window. OK or Cancel answers the request after the popup ended.
  void draw();
  bool waiting() const { return m_request.has_value(); }

private:
  struct Request
  {
    FileDialog::Kind kind = FileDialog::Kind::Open;
    std::vector<FileDialog::Filter> filters;
    FileDialog::Answer answer;
  };

  std::optional<Request> m_request;
  bool m_opening = false;
  std::array<char, 1024> m_text = {};
};

// The path as typed, with a leading "~" standing for the home folder.
std::filesystem::path typedPath(const std::string& text);
// Why the path cannot answer a dialog of that kind and those filters; empty when it can.
std::string pathEntryProblem(FileDialog::Kind kind, const std::vector<FileDialog::Filter>& filters,
                             const std::filesystem::path& path);
} // namespace Kiln
