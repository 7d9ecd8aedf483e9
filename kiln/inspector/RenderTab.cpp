// The game editor's "Render" tab. The frame-time plot is drawn with ImGui's draw list: a line per profiler, its
// y axis fitted to the visible lines, and a legend whose entries switch the lines.
#include "kiln/inspector/RenderTab.h"

#include "easel/RenderDevice.h"
#include "kiln/base/ApplicationWindow.h"
#include "kiln/frame/PresentQueue.h"
#include "kiln/frame/ShaderCache.h"
#include "kiln/frame/WorkloadQueue.h"
#include "kiln/hle/State.h"
#include "kiln/inspector/GameEditor.h"
#include "kiln/inspector/WindowLayout.h"
#include "kiln/textures/TextureCache.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <imgui.h>
#include <vector>

namespace Kiln
{
namespace
{
// The plot keeps one line, one hue and one visibility flag per entry of frametimeSeries.
constexpr size_t SeriesCount = FrametimeSeriesCount;
constexpr float PlotHeight = 300.0f;
// "Update Screen (API)" starts hidden.
constexpr size_t HiddenAtFirst = 7;

struct SeriesLine
{
  // Points at frametimeSeries' string literals; the values are copied from a profiler each frame.
  const char* label;
  std::vector<double> values;
  ImU32 color;
};

// The plot's lines and the points of one, kept from frame to frame so that a frame allocates nothing (the editor's
// frames are built one at a time, under the State lock), and which lines show.
struct FrametimePlot
{
  std::array<SeriesLine, SeriesCount> lines;
  // A scratch buffer reused for each visible line's screen points.
  std::vector<ImVec2> points;
  std::array<bool, SeriesCount> visible;
};

ImU32 seriesColor(size_t index)
{
  float r = 0.0f, g = 0.0f, b = 0.0f;
  // Hues are spread evenly around the wheel: with 10 series, entry 3 gets hue 0.3.
  ImGui::ColorConvertHSVtoRGB(float(index) / float(SeriesCount), 0.7f, 0.95f, r, g, b);
  return ImGui::GetColorU32(ImVec4(r, g, b, 1.0f));
}

void drawFrametimePlot(FrametimePlot& plot)
{
  const std::array<SeriesLine, SeriesCount>& lines = plot.lines;
  std::array<bool, SeriesCount>& visible = plot.visible;
  ImGui::TextUnformatted("Frametimes");
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // At least 64 pixels wide even when the tab is narrower.
  const ImVec2 size(std::max(ImGui::GetContentRegionAvail().x, 64.0f), PlotHeight);
  // The invisible button reserves the plot's area and moves the cursor below it, so the legend
  // follows; the drawing goes to the draw list at origin.
  ImGui::InvisibleButton("##frametimes", size);

  // top becomes the highest visible sample plus 10%: a peak of 16.6 ms gives 18.26, and with no
  // samples the range is 20.
  double top = 0.0;
  // longest starts at 1 so the x step below never divides by zero; hidden lines do not widen the x
  // axis.
  size_t longest = 1;
  for (size_t i = 0; i < lines.size(); i++)
  {
    if (visible[i])
    {
      for (double value : lines[i].values)
      {
        top = std::max(top, value);
      }
      longest = std::max(longest, lines[i].values.size());
    }
  }
  // Fitted to the visible lines; the first limits hold while nothing was measured.
  top = top > 0.0 ? top * 1.1 : 20.0;

  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Room left of the plot for tick labels up to five characters, such as 100.0, plus 8 pixels.
  const float axisWidth = ImGui::CalcTextSize("000.0").x + 8.0f;
  const ImVec2 plotMin(origin.x + axisWidth, origin.y);
  const ImVec2 plotMax(origin.x + size.x, origin.y + size.y);
  draw->AddRectFilled(plotMin, plotMax, ImGui::GetColorU32(ImGuiCol_FrameBg));
  const ImU32 textColor = ImGui::GetColorU32(ImGuiCol_Text);
  const ImU32 gridColor = ImGui::GetColorU32(ImGuiCol_Border);
  // The axis label sits at the foot of the axis, where the zero line has no value of its own.
  draw->AddText(ImVec2(origin.x, plotMax.y - ImGui::GetTextLineHeight()), textColor, "ms");
  // Five grid lines at 0, a quarter, a half, three quarters and all of top: with top 20 they are
  // labelled 5.0, 10.0, 15.0 and 20.0, and the zero line is left to the ms label.
  for (int tick = 0; tick <= 4; tick++)
  {
    const double value = top * tick / 4.0;
    // value / top maps 0 to the bottom edge and top to plotMin.y.
    const float y = plotMax.y - float(value / top) * (plotMax.y - plotMin.y);
    draw->AddLine(ImVec2(plotMin.x, y), ImVec2(plotMax.x, y), gridColor);
    if (tick > 0)
    {
      char text[16];
      std::snprintf(text, sizeof(text), "%.1f", value);
      draw->AddText(ImVec2(origin.x, y), textColor, text);
    }
  }

  // Polylines are clipped to the frame, intersected with the current clip rectangle.
  draw->PushClipRect(plotMin, plotMax, true);
  std::vector<ImVec2>& points = plot.points;
  for (size_t i = 0; i < lines.size(); i++)
  {
    // A single point cannot form a polyline, so lines with fewer than two samples are skipped.
    if (!visible[i] || lines[i].values.size() < 2)
    {
      continue;
    }
    points.clear();
    // Every line shares the longest visible line's x step, so a shorter history ends before the
    // right edge: 100 samples across 600 pixels give a step of about 6.06.
    const float step = (plotMax.x - plotMin.x) / float(std::max<size_t>(longest - 1, 1));
    for (size_t x = 0; x < lines[i].values.size(); x++)
    {
      const float y = plotMax.y - float(lines[i].values[x] / top) * (plotMax.y - plotMin.y);
      points.emplace_back(plotMin.x + step * float(x), y);
    }
    draw->AddPolyline(points.data(), int(points.size()), lines[i].color, ImDrawFlags_None, 1.5f);
  }
  draw->PopClipRect();

  // The legend flows: as many entries on a line as the tab's width holds.
  for (size_t i = 0; i < lines.size(); i++)
  {
    if (i > 0)
    {
      sameLineIfFits(checkboxWidth(lines[i].label));
    }
    // The check mark takes the line's colour, so each legend entry also serves as that line's key.
    ImGui::PushStyleColor(ImGuiCol_CheckMark, lines[i].color);
    // The flag lives in the static plot, so the choice lasts across frames and the y axis refits
    // to it on the next one.
    ImGui::Checkbox(lines[i].label, &visible[i]);
    ImGui::PopStyleColor();
  }
}

// Turns the inspectorGraphicsAPI value passed to drawRenderTab into text; any value other than 0,
// 1 or 2 reads Unknown.
const char* graphicsAPIText(int api)
{
  switch (api)
  {
  case 0:
    return "Graphics API: D3D12";
  case 1:
    return "Graphics API: Vulkan";
  case 2:
    return "Graphics API: Metal";
  default:
    return "Graphics API: Unknown";
  }
}
} // namespace

std::array<FrametimeSeries, FrametimeSeriesCount> frametimeSeries(const EditorServices& services, const State& state)
{
  const WorkloadQueue& queue = services.workloadQueue;
  // The order here must match s_averageFormats and HiddenAtFirst; the pointers refer into services
  // and state, so the array is only valid while they are.
  return {{{"Present", &services.presentQueue.presentProfiler},
           {"Renderer (CPU)", &queue.rendererCPUProfiler},
           {"Renderer (GPU)", &queue.rendererGPUProfiler},
           {"Matching", &queue.matchingProfiler},
           {"Workload", &queue.workloadProfiler},
           {"Display List (API)", &services.displayListProfiler},
           {"Display List (CPU)", &state.displayListProfiler},
           {"Update Screen (API)", &services.screenProfiler},
           {"Update Screen (VI Changed)", &state.screen.viChangeProfiler},
           {"Update Screen (CPU)", &state.screen.screenUpdateProfiler}}};
}

void drawRenderTab(const EditorServices& services, State& state, int inspectorGraphicsAPI)
{
  // Built on the first call and kept for the program's life, so the visibility choices and buffers
  // persist between frames.
  static FrametimePlot s_plot = []
  {
    FrametimePlot plot;
    plot.visible.fill(true);
    plot.visible[HiddenAtFirst] = false;
    return plot;
  }();
  // Indexed like frametimeSeries; each format takes an average in milliseconds and the frame rate
  // that average implies.
  static const char* const s_averageFormats[SeriesCount] = {"Average Present (OS): %fms (%.1f FPS)\n",
                                                            "Average Renderer (CPU): %fms (%.1f FPS)\n",
                                                            "Average Renderer (GPU): %fms (%.1f FPS)\n",
                                                            "Average Matching (CPU): %fms (%.1f FPS)\n",
                                                            "Average Workload: %fms (%.1f FPS)\n",
                                                            "Average Display List (API): %fms (%.1f FPS)\n",
                                                            "Average Display List (CPU): %fms (%.1f FPS)\n",
                                                            "Average Update Screen (API): %fms (%.1f FPS)\n",
                                                            "Average Update Screen (VI Changed): %fms (%.1f FPS)\n",
                                                            "Average Update Screen (CPU): %fms (%.1f FPS)\n"};

  const std::array<FrametimeSeries, SeriesCount> series = frametimeSeries(services, state);
  for (size_t i = 0; i < SeriesCount; i++)
  {
    SeriesLine& line = s_plot.lines[i];
    line.label = series[i].label;
    // The samples are fetched again every frame, so the plot always shows the profiler's current
    // window.
    series[i].profiler->samplesInRingOrder(line.values);
    line.color = seriesColor(i);
  }
  drawFrametimePlot(s_plot);
  for (size_t i = 0; i < SeriesCount; i++)
  {
    const double average = series[i].profiler->getAverage();
    // 1000 / average turns milliseconds per frame into frames per second: 16.67 ms prints as 60.0
    // FPS.
    ImGui::Text(s_averageFormats[i], average, 1000.0 / average);
  }

  {
    uint64_t used = 0, cached = 0, limit = 0;
    // The cache fills these in bytes, and they are scaled to megabytes below: 268435456 bytes show
    // as 256.0 MB.
    services.textureCache.getReplacementPoolStats(used, cached, limit);
    constexpr double Megabyte = 1.0 / 1048576.0;
    ImGui::NewLine();
    ImGui::Text("Texture Pool Used: %.1f MB\n", double(used) * Megabyte);
    ImGui::Text("Texture Pool Cached: %.1f MB\n", double(cached) * Megabyte);
    ImGui::Text("Texture Pool Limit: %1.f MB\n", double(limit) * Megabyte);
    ImGui::Text("Average Texture Stream: %fms\n", double(services.textureCache.averageStreamLoadTime()) / 1000.0);
  }

  ImGui::NewLine();
  ImGui::Text("Specialized Shaders: %u", services.shaderCache.shaderCount());

  ImGui::NewLine();
  // F2 and F3 flip the first and the last.
  for (const auto& [label, flag] : {std::pair{"Ubershaders Only", &services.workloadQueue.ubershadersOnly},
                                    std::pair{"Ubershaders Visible", &services.workloadQueue.ubershadersVisible},
                                    std::pair{"RDRAM Image (F3)", &services.presentQueue.showRamImage}})
  {
    // The flags are atomics, so each is loaded into a plain bool for the checkbox, then stored
    // back.
    bool value = flag->load();
    ImGui::Checkbox(label, &value);
    flag->store(value);
  }

  ImGui::NewLine();
  ImGui::TextUnformatted(graphicsAPIText(inspectorGraphicsAPI));
  ImGui::Text("Display Refresh Rate (OS): %d\n", int(services.window.getRefreshRate()));
  const easel::RenderDeviceCapabilities& capabilities = services.device.getCapabilities();
  // The swap chain's rate is shown only when the device reports display timing.
  if (capabilities.displayTiming)
  {
    uint32_t rate = 0;
    {
      // The rate is shared under this mutex, which is held only for the copy.
      std::lock_guard lock(services.sharedResources.mutex);
      rate = services.sharedResources.swapChainRefreshRate;
    }
    ImGui::Text("Display Refresh Rate (RHI): %d\n", int(rate));
  }
  const easel::RenderDeviceDescription& description = services.device.getDescription();
  ImGui::Text("Vendor ID: 0x%08x", description.vendor);
  // Cast so the argument matches %llx on every platform.
  ImGui::Text("Driver Version: 0x%016llx", static_cast<unsigned long long>(description.driverVersion));
  ImGui::Text("Raytracing: %d", int(capabilities.raytracing));
  ImGui::Text("Raytracing State Update: %d", int(capabilities.raytracingStateUpdate));
  ImGui::Text("Sample Locations: %d", int(capabilities.sampleLocations));
  ImGui::Text("Descriptor Indexing: %d", int(capabilities.descriptorIndexing));
  ImGui::Text("Scalar Block Layout: %d", int(capabilities.scalarBlockLayout));
  ImGui::Text("Sampler Mirror Clamp To Edge: %d", int(capabilities.samplerMirrorClampToEdge));
  ImGui::Text("Present Wait: %d", int(capabilities.presentWait));
  ImGui::Text("Display Timing: %d", int(capabilities.displayTiming));
  ImGui::Text("Prefer HDR: %d", int(capabilities.preferHDR));
}
} // namespace Kiln
