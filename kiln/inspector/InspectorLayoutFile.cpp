#include "kiln/inspector/InspectorLayoutFile.h"

#include "common/file_helpers.h"
#include "common/platform.h"

#include <cstdio>
#include <imgui.h>
#include <string_view>
#include <vector>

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

void InspectorLayoutFile::open(const std::filesystem::path& path)
{
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  m_path.clear();
  std::vector<uint8_t> bytes;
  vesk::FileCheck check = vesk::FileCheck::Missing;
  if (vesk::read_file(path, bytes, &check))
  {
    ImGui::LoadIniSettingsFromMemory(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  else if (check == vesk::FileCheck::NotRegular)
  {
    reportKeptInMemory(path, vesk::not_regular_file_text);
    return;
  }
  else if (check != vesk::FileCheck::Missing)
  {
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
  const vesk::ReplaceResult result = vesk::replace_file(m_path, std::string_view(text, size));
  if (!result)
  {
    reportKeptInMemory(m_path, result.message.empty() ? "cannot be written" : result.message.c_str());
    m_path.clear();
  }
}
} // namespace Kiln
