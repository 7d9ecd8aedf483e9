#include "kiln/inspector/InspectorLayoutFile.h"

#include "common/file_replace.h"
#include "common/platform.h"
#include "common/regular_files.h"

#include <cstdio>
#include <imgui.h>
#include <imgui_internal.h>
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
} // namespace

namespace
{
// A "[Type][Name]" header as ImGui reads it: the type up to the first ']', the name after the next '['. ImGui keeps a
// table's column count in a signed byte and sizes the table's settings by the count it reads, so a table header with
// a count no table can have (negative, or over IMGUI_TABLE_MAX_COLUMNS) would overrun them: no file ImGui wrote.
bool headerFits(std::string_view line)
{
  const std::string_view inner = line.substr(1, line.size() - 2);
  const size_t typeEnd = inner.find(']');
  const size_t nameStart = typeEnd == std::string_view::npos ? typeEnd : inner.find('[', typeEnd + 1);
  if (nameStart == std::string_view::npos)
  {
    return true;
  }
  // Copies end where ImGui's C strings end, at the first NUL.
  const std::string type(inner.substr(0, typeEnd));
  if (ImHashStr(type.c_str()) != ImHashStr("Table"))
  {
    return true;
  }
  const std::string name(inner.substr(nameStart + 1));
  ImGuiID id = 0;
  int columns = 0;
  return std::sscanf(name.c_str(), "0x%08X,%d", &id, &columns) < 2 ||
         (columns >= 0 && columns <= IMGUI_TABLE_MAX_COLUMNS);
}
} // namespace

bool readsAsInspectorLayout(std::string_view text)
{
  bool inSection = false;
  // Lines end at '\n' or '\r', as ImGui splits them.
  while (!text.empty())
  {
    const size_t end = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty())
    {
      continue;
    }
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']')
    {
      if (!headerFits(line))
      {
        return false;
      }
      inSection = true;
    }
    else if (!inSection || line.find('=') == std::string_view::npos)
    {
      return false;
    }
  }
  return true;
}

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
    m_keepAside = !readsAsInspectorLayout(text);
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
