// The two display-list passes that let the picture reach the screen edges, run on every graphics task
// before the renderer reads its list: the screen-edge fix (scissors one pixel short, a clear after the
// depth clear) and the border fill (inset scissors and fills, black bands, clip ratio, split screen).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace vesk::gfx
{

// Widens full-screen scissors that are one pixel short and inserts a black clear of a new 320-wide
// colour image drawn right after a depth clear. Runs while the edge-fix option is on.
void fix_screen_edges(std::uint8_t* rdram, std::uint32_t dl_address);

} // namespace vesk::gfx

namespace vesk::border
{

// Per-process totals of the border fill.
extern std::atomic<std::uint64_t> crop_tasks;
extern std::atomic<std::uint64_t> crop_scissors;
extern std::atomic<std::uint64_t> crop_fills;
extern std::atomic<std::uint64_t> crop_bands;
extern std::atomic<std::uint64_t> crop_clips;
extern std::atomic<std::uint64_t> crop_halves;

// Turns the 8-pixel frame of a 320 x 240 picture into full-screen scissors and fills, removes thin
// black edge bands, widens the clip ratio and keeps a left/right split screen. Runs while the border
// fill is on.
void fill_task(std::uint8_t* rdram, std::uint32_t dl_address);

// The game's inset rectangle (8, 8)-(312, 232), give or take a pixel; pixels, lower-right exclusive.
bool is_inset_rect(std::uint32_t ulx, std::uint32_t uly, std::uint32_t lrx, std::uint32_t lry);
// 1 for the left and 2 for the right half of an inset split screen, else 0.
int half_rect_side(std::uint32_t ulx, std::uint32_t uly, std::uint32_t lrx, std::uint32_t lry);

// "crop=... crop_tasks=..." for the command channel.
std::string stats_line();

// Counters and the first-task line back to their start (tests).
void reset_counters();

} // namespace vesk::border
