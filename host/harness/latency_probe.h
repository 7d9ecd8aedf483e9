// The latency probe ("latency" and "latency_image"): presses buttons on the first port and measures the
// time until a presented frame shows the effect, from present captures scaled to 320 x 240: the menu
// cursor's gold highlight moving (cursor mode) or a luminance grid changing (image mode).
#pragma once

#include "host/harness/renderer_view.h"

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace vesk::latency
{

// One captured present: BGRA rows (blue, green, red, alpha), valid during the call.
struct Capture
{
  const std::uint8_t* pixels = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t row_pitch = 0;
  std::uint64_t present = 0; // the composited-frame count when the frame was composed
};

// The renderer-context factory publishes the renderer here when it creates it (null withdraws it).
void set_application(Kiln::Renderer* renderer);
// The same through any view of a renderer.
void set_view(ctl::RendererView* view);
// The renderer-command dispatcher's handler: false unless word is "latency" or "latency_image".
bool ctl_latency(const std::string& word, std::istream& args);
// Every port-1 read while the command channel is on: holds the probe's buttons in the press state.
void on_input_poll(std::uint16_t& buttons);
// Every captured present, before the capture's own use; true when the probe was running and took it.
bool on_capture(const Capture& capture);

// The gold cursor's vertical position from 0 (top) to 1 (bottom), or -1 when none is seen.
float measure_frame(const Capture& capture);
// 24 x 32 cells of mean luminance over every second row and column.
std::vector<float> luma_grid(const Capture& capture);
// The largest cell difference; 0 when either grid is empty.
float grid_distance(const std::vector<float>& grid, const std::vector<float>& baseline);

// Back to idle without restoring anything (tests).
void reset();

} // namespace vesk::latency
