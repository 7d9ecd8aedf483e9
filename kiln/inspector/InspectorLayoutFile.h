// The inspector's window layout file ("kiln-imgui.ini"), read and written here rather than by ImGui's own file
// calls: only a regular file is opened (never a FIFO or a device, whose open would wait for good), and each save
// is a checked replace. A path that is not a regular file or is larger than the settings files' bound is refused
// with a message and left as it is; the layout then lives in memory for the run. A file that holds no layout is
// moved aside to kiln-imgui.ini.bad (or .bad2, ...) by the next save, with a line saying where.
#pragma once

#include <filesystem>
#include <string_view>

namespace Kiln
{
// True when every line is blank, a "[Type][Name]" section header or a "key=value" line of a section, as ImGui writes
// the file.
bool readsAsInspectorLayout(std::string_view text);

class InspectorLayoutFile
{
public:
  // With the inspector's context current: hands the layout in the file to ImGui and turns ImGui's own file off.
  void open(const std::filesystem::path& path);
  // With the inspector's context current, after a frame: saves the layout when ImGui has changes for it.
  void saveIfWanted();
  // With the inspector's context current: saves the layout now (before the context goes).
  void save();

private:
  std::filesystem::path m_path; // empty: kept in memory
  bool m_keepAside = false;     // the file holds no layout: the next save moves it aside
};
} // namespace Kiln
