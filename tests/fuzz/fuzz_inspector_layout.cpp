// libFuzzer harness for the inspector's layout file (kiln-imgui.ini): any bytes open without a crash, a frame with a
// window and a table runs on what was loaded, and the layout then saved reads as a layout when opened again (else
// the next run would move the player's layout aside).
#include "kiln/inspector/InspectorLayoutFile.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <imgui.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
// The file lives in memory: nothing is left behind by a run, however it ends.
const std::filesystem::path& layoutPath()
{
  static const std::filesystem::path path = []
  {
    const int fd = memfd_create("kiln-imgui.ini", 0);
    if (fd < 0)
    {
      std::abort();
    }
    return std::filesystem::path("/proc/self/fd") / std::to_string(fd);
  }();
  return path;
}

void writeLayout(const std::filesystem::path& path, const char* data, size_t size)
{
  const int fd = std::stoi(path.filename().string());
  if (ftruncate(fd, 0) != 0 || (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)))
  {
    std::abort();
  }
}

// Built once: every context shares it.
ImFontAtlas& fonts()
{
  static ImFontAtlas* atlas = []
  {
    auto* built = new ImFontAtlas;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    built->GetTexDataAsAlpha8(&pixels, &width, &height);
    return built;
  }();
  return *atlas;
}

void runFrame()
{
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(1280.0f, 720.0f);
  io.DeltaTime = 1.0f / 60.0f;
  ImGui::NewFrame();
  ImGui::Begin("Game editor");
  if (ImGui::BeginTable("columns", 3,
                        ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable | ImGuiTableFlags_Hideable |
                            ImGuiTableFlags_Sortable))
  {
    ImGui::TableSetupColumn("a");
    ImGui::TableSetupColumn("b");
    ImGui::TableSetupColumn("c");
    ImGui::TableHeadersRow();
    ImGui::EndTable();
  }
  ImGui::End();
  ImGui::Render();
}

// Opens the file in a fresh context and runs a frame; the layout ImGui would save then.
std::string openAndRun(const std::filesystem::path& path)
{
  ImGuiContext* context = ImGui::CreateContext(&fonts());
  Kiln::InspectorLayoutFile file;
  file.open(path);
  runFrame();
  size_t size = 0;
  const char* text = ImGui::SaveIniSettingsToMemory(&size);
  std::string saved(text, size);
  ImGui::DestroyContext(context);
  return saved;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::filesystem::path& path = layoutPath();
  writeLayout(path, reinterpret_cast<const char*>(data), size);
  const std::string saved = openAndRun(path);
  if (!Kiln::readsAsInspectorLayout(saved))
  {
    std::abort();
  }
  writeLayout(path, saved.data(), saved.size());
  openAndRun(path);
  return 0;
}
