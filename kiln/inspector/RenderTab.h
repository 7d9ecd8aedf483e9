#pragma once

#include <array>
#include <cstddef>

namespace Kiln
{
class Profiler;
struct EditorServices;
struct State;

// One line of the frame-time plot.
struct FrametimeSeries
{
  const char* label;
  const Profiler* profiler;
};

constexpr size_t FrametimeSeriesCount = 10;

// Every profiler of the renderer in the plot's order, with its label.
std::array<FrametimeSeries, FrametimeSeriesCount> frametimeSeries(const EditorServices& services, const State& state);

// The game editor's "Render" tab: frame times, texture pool, shaders, ubershader switches and the device. Runs inside
// the editor's ImGui frame.
void drawRenderTab(const EditorServices& services, State& state, int inspectorGraphicsAPI);
} // namespace Kiln
