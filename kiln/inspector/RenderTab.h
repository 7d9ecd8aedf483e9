#pragma once

#include <vector>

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

// Every profiler of the renderer in the plot's order, with its label.
std::vector<FrametimeSeries> frametimeSeries(const EditorServices& services, const State& state);

// The game editor's "Render" tab: frame times, texture pool, shaders, ubershader switches and the device. Runs inside
// the editor's ImGui frame.
void drawRenderTab(const EditorServices& services, State& state, int inspectorGraphicsAPI);
} // namespace Kiln
