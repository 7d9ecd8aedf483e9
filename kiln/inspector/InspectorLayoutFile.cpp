#include "kiln/inspector/InspectorLayoutFile.h"

#include "common/file_helpers.h"
#include "common/platform.h"

#include <cstdio>
#include <imgui.h>
#include <string>
#include <string_view>

namespace Kiln
{
namespace
{
void reportKeptInMemory(const std::filesystem::path& path, const char* reason)
{
  std::fprintf(stderr, "[kiln] %s: %s; the inspector's layout is kept for this run only\n",
               vesk::platform::path_to_utf8(path).c_str(), reason);
  std::fflush(stderr);
}

// True when every line is blank, a "[Type][Name]" section header or a "key=value" line of a section, as ImGui writes
// the file.
bool readsAsLayout(std::string_view text)
{
  bool inSection = false;
  while (!text.empty())
  {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r')
    {
      line.remove_suffix(1);
    }
    if (line.empty())
    {
      continue;
    }
    if (line.front() == '[' && line.back() == ']')
    {
      inSection = true;
    }
    else if (!inSection || line.find('=') == std::string_view::npos)
    {
      return false;
    }
  }
  return true;
}
} // namespace

void InspectorLayoutFile::open(const std::filesystem::path& path)
{
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  m_path.clear();
  m_keepAside = false;
  std::string text;
  switch (vesk::read_small_file(path, text))
  {
  case vesk::SmallFileRead::Read:
    m_keepAside = !readsAsLayout(text);
    if (!m_keepAside)
    {
      ImGui::LoadIniSettingsFromMemory(text.data(), text.size());
    }
    break;
  case vesk::SmallFileRead::Missing:
    break;
  case vesk::SmallFileRead::NotRegular:
    reportKeptInMemory(path, vesk::not_regular_file_text);
    return;
  case vesk::SmallFileRead::TooLarge:
    reportKeptInMemory(path, vesk::too_large_file_text);
    return;
  case vesk::SmallFileRead::Unreadable:
    reportKeptInMemory(path, "cannot be read");
    return;
  }
  m_path = path;
}

void InspectorLayoutFile::saveIfWanted()
{
  if (ImGui::GetIO().WantSaveIniSettings)
  {
    save();
  }
}

void InspectorLayoutFile::save()
{
  ImGui::GetIO().WantSaveIniSettings = false;
  if (m_path.empty())
  {
    return;
  }
  size_t size = 0;
  const char* text = ImGui::SaveIniSettingsToMemory(&size);
  // The file turned into something else since it was read: it is left alone.
  if (vesk::check_regular_file(m_path) == vesk::FileCheck::NotRegular)
  {
    reportKeptInMemory(m_path, vesk::not_regular_file_text);
    m_path.clear();
    return;
  }
  // A file that is no layout is kept whole beside it, as mods.json is.
  std::string note;
  const vesk::ReplaceResult result = m_keepAside
                                         ? vesk::replace_keeping_aside(m_path, std::string_view(text, size), note)
                                         : vesk::replace_file(m_path, std::string_view(text, size));
  if (result && m_keepAside)
  {
    std::fprintf(stderr, "[kiln] %s: %s\n", vesk::platform::path_to_utf8(m_path).c_str(), note.c_str());
    std::fflush(stderr);
    m_keepAside = false;
  }
  else if (!result)
  {
    reportKeptInMemory(m_path, result.message.empty() ? "cannot be written" : result.message.c_str());
    m_path.clear();
  }
}
} // namespace Kiln
