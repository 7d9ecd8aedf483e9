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
} // namespace

void InspectorLayoutFile::open(const std::filesystem::path& path)
{
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  m_path.clear();
  std::string text;
  switch (vesk::read_small_file(path, text))
  {
  case vesk::SmallFileRead::Read:
    ImGui::LoadIniSettingsFromMemory(text.data(), text.size());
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
  const vesk::ReplaceResult result = vesk::replace_file(m_path, std::string_view(text, size));
  if (!result)
  {
    reportKeptInMemory(m_path, result.message.empty() ? "cannot be written" : result.message.c_str());
    m_path.clear();
  }
}
} // namespace Kiln
