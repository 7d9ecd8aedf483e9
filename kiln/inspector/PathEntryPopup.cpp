/*
 * Holds one path request at a time and shows it as a modal popup. ask stores the kind, filters and
 * answer callback and marks the popup to open. draw, called each frame, opens it and checks the
 * typed path with pathEntryProblem on every frame. It hands the callback the path on OK, or an
 * empty path on Cancel or any other close. typedPath expands a leading ~ from HOME, and
 * pathEntryProblem tests the path's file status against the dialog kind, then its extension
 * against the filters.
 */
#include "kiln/inspector/PathEntryPopup.h"

#include "common/platform.h"
#include "kiln/inspector/PopupTextField.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <imgui.h>
#include <sstream>
#include <system_error>
#include <utility>

namespace Kiln
{
namespace
{
std::string lowered(std::string text)
{
  // Casts through unsigned char because std::tolower is undefined for negative values other than
  // EOF.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

bool matchesFilters(const std::vector<FileDialog::Filter>& filters, const std::filesystem::path& path)
{
  // With no filters, every path is accepted.
  if (filters.empty())
  {
    return true;
  }
  // Extensions compare without case: with the pattern "png,JPG", photo.Jpg gives ".jpg", which
  // matches the second entry's ".jpg".
  const std::u8string extension = path.extension().u8string();
  const std::string typed = lowered(std::string(extension.begin(), extension.end()));
  for (const FileDialog::Filter& filter : filters)
  {
    std::stringstream list(filter.pattern);
    std::string wanted;
    while (std::getline(list, wanted, ','))
    {
      if (typed == "." + lowered(wanted))
      {
        return true;
      }
    }
  }
  return false;
}

// What an existing path that is neither a file nor a folder is.
std::string otherKind(std::filesystem::file_type type)
{
  switch (type)
  {
  case std::filesystem::file_type::fifo:
    return "a named pipe (FIFO)";
  case std::filesystem::file_type::socket:
    return "a socket";
  case std::filesystem::file_type::block:
    return "a block device";
  case std::filesystem::file_type::character:
    return "a character device";
  default:
    return "neither a file nor a folder";
  }
}

const char* prompt(FileDialog::Kind kind)
{
  switch (kind)
  {
  case FileDialog::Kind::Open:
    return "Path of the file to open:";
  case FileDialog::Kind::Save:
    return "Path of the file to write:";
  default:
    return "Path of the folder:";
  }
}
} // namespace

std::filesystem::path typedPath(const std::string& text)
{
  // Without HOME the text is taken as typed, ~ included.
  const char* home = std::getenv("HOME");
  if (home != nullptr && (text == "~" || text.starts_with("~/")))
  {
    // substr(2) drops "~/"; for a bare "~" the min makes it substr(1), an empty rest, so the
    // result is HOME joined to an empty path.
    return vesk::platform::path_from_utf8(home) /
           vesk::platform::path_from_utf8(text.substr(std::min<size_t>(text.size(), 2)));
  }
  return vesk::platform::path_from_utf8(text);
}

std::string pathEntryProblem(FileDialog::Kind kind, const std::vector<FileDialog::Filter>& filters,
                             const std::filesystem::path& path)
{
  if (path.empty())
  {
    return "Type a path.";
  }
  std::error_code error;
  // The error_code overload does not throw; on an error the status is not an existing type, so the
  // path counts as missing.
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  const bool exists = std::filesystem::exists(status);
  const bool other = exists && !std::filesystem::is_regular_file(status) && !std::filesystem::is_directory(status);
  switch (kind)
  {
  case FileDialog::Kind::Directory:
    if (std::filesystem::is_directory(status))
    {
      return std::string();
    }
    if (!exists)
    {
      return "No folder has this path.";
    }
    // A path that exists but is not a folder is either a file or one of otherKind's kinds.
    return "This path is " + (other ? otherKind(status.type()) : std::string("a file")) + ", not a folder.";
  case FileDialog::Kind::Open:
    if (std::filesystem::is_regular_file(status))
    {
      // Open goes on to the extension check below, as Save does.
      break;
    }
    if (!exists)
    {
      return "No file has this path.";
    }
    return "This path is " + (other ? otherKind(status.type()) : std::string("a folder")) + ", not a file.";
  case FileDialog::Kind::Save:
  {
    if (std::filesystem::is_directory(status))
    {
      return "This path is a folder.";
    }
    // Writing to a pipe or a device would wait for a reader or write where no file is.
    if (other)
    {
      return "This path is " + otherKind(status.type()) + ", not a file.";
    }
    const std::filesystem::path parent = path.parent_path();
    // Only a named parent is checked, so a bare file name passes; errors land in error instead of
    // throwing.
    if (!parent.empty() && !std::filesystem::is_directory(parent, error))
    {
      return "The folder of this path does not exist.";
    }
    break;
  }
  }
  return matchesFilters(filters, path) ? std::string() : "The file's extension is not one of the filters'.";
}

void PathEntryPopup::ask(FileDialog::Kind kind, const std::vector<FileDialog::Filter>& filters,
                         FileDialog::Answer answer)
{
  // A waiting request is taken out and answered with an empty path, which means cancelled.
  if (std::optional<Request> pending = std::exchange(m_request, std::nullopt))
  {
    pending->answer({});
  }
  m_request = Request{kind, filters, std::move(answer)};
  // The popup is opened by the next draw, not here.
  m_opening = true;
  // Each request starts with an empty field.
  m_text.fill('\0');
}

void PathEntryPopup::draw()
{
  if (!m_request.has_value())
  {
    return;
  }
  if (m_opening)
  {
    ImGui::OpenPopup(PopupId);
    m_opening = false;
  }
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // Centred as it appears, at most 560 pixels wide and 8 pixels short of each side on a narrow
  // display; height 0 fits the contents.
  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(std::min(560.0f, display.x - 16.0f), 0.0f), ImGuiCond_Appearing);
  std::optional<std::filesystem::path> chosen;
  if (ImGui::BeginPopupModal(PopupId, nullptr, ImGuiWindowFlags_NoSavedSettings))
  {
    const Request& request = *m_request;
    ImGui::TextWrapped("No file dialog program could run here; type the path.");
    for (const FileDialog::Filter& filter : request.filters)
    {
      ImGui::Text("%s: %s", filter.name.c_str(), filterGlobs(filter).c_str());
    }
    ImGui::TextUnformatted(prompt(request.kind));
    ImGui::SetNextItemWidth(-1.0f);
    const bool entered = popupTextField("##path", m_text.data(), m_text.size());
    // The path and its problem are worked out again each frame, so the message and the OK button
    // follow every keystroke.
    const std::filesystem::path path = typedPath(m_text.data());
    const std::string problem = pathEntryProblem(request.kind, request.filters, path);
    // Called right after the field and before the buttons, as returnPressesOk requires.
    const bool returned = returnPressesOk(entered, problem.empty());
    if (!problem.empty())
    {
      ImGui::TextDisabled("%s", problem.c_str());
    }
    ImGui::BeginDisabled(!problem.empty());
    const bool ok = ImGui::Button("OK") || returned;
    ImGui::EndDisabled();
    ImGui::SameLine();
    const bool cancel = ImGui::Button("Cancel") || escapeCancelsPopup();
    if (ok || cancel)
    {
      // Cancel answers with an empty path.
      chosen = ok ? path : std::filesystem::path();
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
  else
  {
    // Closed some other way: the request was cancelled.
    chosen = std::filesystem::path();
  }
  if (chosen.has_value())
  {
    // The answer may ask again.
    Request request = std::move(*m_request);
    m_request.reset();
    request.answer(*chosen);
  }
}
} // namespace Kiln
