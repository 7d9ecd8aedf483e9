/*
 * Rewrites display-list commands in RDRAM while a walk visits them. ScreenEdgeFix rewrites a
 * full-screen scissor that stops one pixel short at once, and when a colour-image switch follows a
 * depth clear with a given sync and cycle-type sequence, puts a black fill of the scissor area
 * into that sequence. BorderFill, enabled by a shared atomic flag, gathers edits for 320-wide
 * targets that widen inset scissors and fills to the screen edges, double the clip ratios and turn
 * edge bands into pipe syncs. It writes nothing until finish, which first decides whether both
 * halves of a split screen were drawn. Both add to the run counters.
 */
#include "host/gfx/passes/screen_edges.h"

#include "common/console.h"
#include "host/core/host_state.h"
#include "host/core/run_stats.h"
#include "host/gfx/passes/dl_commands.h"

#include <cstdio>
#include <cstdlib>

namespace vesk
{

namespace
{

constexpr std::uint32_t s_pipe_sync = gbi::command(RDP::PipeSync);
// The cycle type set to two cycles.
constexpr std::uint32_t s_cycle_type = gbi::set_other_mode_h(gbi::OtherModeCycleTypeShift, 2);
constexpr std::uint32_t s_two_cycle = gbi::OtherModeCycleType2Cycle << gbi::OtherModeCycleTypeShift;
// A fill of the whole 320 x 240 screen (inclusive corners), from (0, 0).
constexpr std::uint32_t s_full_fill = gbi::command(RDP::FillRectangle, (319u << 14) | (239u << 2));

// The border setting: from the graphics settings and the command channel.
std::atomic<bool> s_border_fill{false};

// Inclusive at both ends.
bool in(std::uint32_t value, std::uint32_t low, std::uint32_t high)
{
  return value >= low && value <= high;
}

// A full-screen scissor one pixel short, widened; anything else unchanged.
std::uint32_t widened_scissor(std::uint32_t w1)
{
  if (w1 == 0x009FC77C) // 639 x 479
    return 0x00A00780;
  if (w1 == 0x004FC3BC) // 319 x 239
    return 0x005003C0;
  return w1;
}

} // namespace

gfx::DisplayListVisitor* gfx::ScreenEdgeFix::begin(std::uint8_t* rdram)
{
  // nullptr when disabled, so no visitor is passed to the walk; otherwise every field is reset for
  // this list.
  if (rdram == nullptr || !g_host_options.edge_fix)
    return nullptr;
  *this = ScreenEdgeFix();
  m_rdram = rdram;
  return this;
}

gfx::DisplayListVisitor::Opcodes gfx::ScreenEdgeFix::opcodes() const
{
  static const Opcodes read = opcode_set({RDP::SetScissor, RDP::SetDepthImage, RDP::FillRectangle, RDP::SetColorImage});
  return read;
}

bool gfx::ScreenEdgeFix::visit(const DisplayListWalk& walk)
{
  const std::uint32_t address = walk.address();
  const std::uint32_t w0 = walk.w0();
  const std::uint32_t w1 = walk.w1();
  switch (walk.opcode())
  {
  case RDP::SetScissor:
    // Only a scissor whose first word is the bare command is considered.
    if (w0 == gbi::command(RDP::SetScissor))
    {
      m_scissor = widened_scissor(w1);
      if (m_scissor != w1)
      {
        // The command's second word is at address + 4.
        gbi::write_word(m_rdram, address + 4, m_scissor);
        g_run_counters.bridge.edge_fix.fetch_add(1);
      }
    }
    break;
  case RDP::SetDepthImage:
    m_depth_image = w1 & 0xFFFFFF;
    break;
  case RDP::FillRectangle:
    // A fill while the colour image is the depth image counts as a depth clear.
    if (m_depth_image != 0)
      m_depth_cleared = m_depth_cleared || m_colour_image == m_depth_image;
    break;
  case RDP::SetColorImage:
  {
    m_colour_image = w1 & 0xFFFFFF;
    // other_image means the new target is not the depth buffer.
    const bool other_image = m_depth_image == 0 || m_colour_image != m_depth_image;
    // Needs 32 bytes of room, a 320-wide image, a prior depth clear and a known scissor, and the
    // words at +8, +16, +20 and +24 must match pipe sync, the cycle-type command and pipe sync.
    if (address <= gbi::rdram_size - 32 && gbi::image_width(w0) == 320 && m_depth_cleared && other_image &&
        m_scissor != 0 && walk.read_word(address + 8) == s_pipe_sync && walk.read_word(address + 16) == s_cycle_type &&
        walk.read_word(address + 20) == s_two_cycle && walk.read_word(address + 24) == s_pipe_sync)
    {
      // Fill colour black, a fill of the scissor area (inclusive corners), then the cycle-type change.
      const std::uint32_t lrx = gbi::coord_x(m_scissor) - 4;
      const std::uint32_t lry = gbi::coord_y(m_scissor) - 4;
      gbi::write_word(m_rdram, address + 8, gbi::command(RDP::SetFillColor));
      gbi::write_word(m_rdram, address + 12, 0x00010001);
      gbi::write_word(m_rdram, address + 16, gbi::command(RDP::FillRectangle, ((lrx & 0xFFF) << 12) | (lry & 0xFFF)));
      gbi::write_word(m_rdram, address + 20, 0);
      gbi::write_word(m_rdram, address + 24, s_cycle_type);
      gbi::write_word(m_rdram, address + 28, s_two_cycle);
      g_run_counters.bridge.ring_clear.fetch_add(1);
    }
    // The depth clear is carried past a switch only when the new target is the depth buffer.
    m_depth_cleared = m_depth_cleared && !other_image;
    break;
  }
  default:
    break;
  }
  return true;
}

void gfx::fix_screen_edges(std::uint8_t* rdram, std::uint32_t dl_address)
{
  ScreenEdgeFix fix;
  walk_display_list(rdram, dl_address, {fix.begin(rdram)});
}

bool border::is_inset_rect(std::uint32_t ulx, std::uint32_t uly, std::uint32_t lrx, std::uint32_t lry)
{
  // Pixel coordinates with a border of 7 to 9 pixels on each side.
  return in(ulx, 7, 9) && in(uly, 7, 9) && in(lrx, 310, 313) && in(lry, 230, 233);
}

// Returns 1 for a left-half rectangle, 2 for a right half, 0 otherwise; both need the inset top
// and bottom.
int border::half_rect_side(std::uint32_t ulx, std::uint32_t uly, std::uint32_t lrx, std::uint32_t lry)
{
  if (!in(uly, 7, 9) || !in(lry, 230, 233))
    return 0;
  if (in(ulx, 7, 9) && in(lrx, 158, 162))
    return 1;
  if (in(ulx, 158, 162) && in(lrx, 310, 313))
    return 2;
  return 0;
}

gfx::DisplayListVisitor* border::BorderFill::begin(std::uint8_t* rdram)
{
  if (rdram == nullptr || !is_fill())
    return nullptr;
  m_rdram = rdram;
  m_width = 0;
  m_half = 0;
  m_left_seen = false;
  m_right_seen = false;
  m_pending_half = no_record;
  m_triangles = false;
  m_edits.clear();
  m_counts = Counts();
  return this;
}

void border::BorderFill::settle_pending_half()
{
  // A scissor tagged with a viewport half keeps the tag only if triangles were drawn before the
  // next scissor or finish.
  if (m_pending_half != no_record && !m_triangles)
    m_edits[m_pending_half].half = 0;
  m_pending_half = no_record;
}

gfx::DisplayListVisitor::Opcodes border::BorderFill::opcodes() const
{
  static const Opcodes read =
      gfx::opcode_set({F3DEX2::Triangle1, F3DEX2::Triangle2, F3DEX2::Quad, RDP::SetColorImage, F3DEX2::MoveWord,
                       F3DEX2::MoveMem, RDP::SetScissor, RDP::FillRectangle, RDP::TextureRectangle});
  return read;
}

bool border::BorderFill::visit(const gfx::DisplayListWalk& walk)
{
  const std::uint32_t address = walk.address();
  const std::uint32_t w0 = walk.w0();
  const std::uint32_t w1 = walk.w1();
  const std::uint8_t opcode = walk.opcode();
  Counts& n = m_counts;
  // Triangles are noted at any width.
  if (opcode >= F3DEX2::Triangle1 && opcode <= F3DEX2::Quad)
  {
    m_triangles = true;
    return true;
  }
  if (opcode == RDP::SetColorImage)
  {
    m_width = gbi::image_width(w0);
    return true;
  }
  // m_width starts at 0, so nothing is edited before a 320-wide SetColorImage, and other widths
  // are skipped until the next one.
  if (m_width != 320)
    return true;
  switch (opcode)
  {
  case F3DEX2::MoveWord: // clip ratio 1 (-1) becomes 2 (-2)
    if (F3DEX2::moveWordIndex(w0) == gbi::MoveWordClip)
    {
      // Masking with 0xFFF7 lets each test match two offsets, 8 bytes apart.
      if ((gbi::move_word_offset(w0) & 0xFFF7) == 0x0004 && w1 == 1)
      {
        m_edits.push_back({address, w0, 2, 0});
        ++n.clips;
      }
      else if ((gbi::move_word_offset(w0) & 0xFFF7) == 0x0014 && w1 == 0xFFFF)
      {
        m_edits.push_back({address, w0, 0xFFFE, 0});
        ++n.clips;
      }
    }
    break;
  case F3DEX2::MoveMem: // viewport: which half of a split screen it draws
    if (gbi::move_mem_index(w0) == gbi::MoveMemViewport)
    {
      const std::uint32_t viewport = walk.resolve(w1);
      const std::uint32_t scale = walk.read_word(viewport);
      const std::int32_t xs = std::abs(static_cast<std::int16_t>(scale >> 16));
      const std::int32_t ys = std::abs(static_cast<std::int16_t>(scale & 0xFFFF));
      const std::int32_t xt = static_cast<std::int16_t>(walk.read_word(viewport + 8) >> 16);
      // Example: xs 320, xt 340 gives left 5, right 165, width 160; with ys at least 360, xt - xs
      // = 20 < 44 makes it the left half.
      const std::int32_t left = (xt - xs) / 4;
      const std::int32_t right = (xt + xs) / 4;
      m_half = 0;
      if (std::abs(right - left - 160) <= 10 && ys >= 360)
      {
        if (xt - xs < 44)
          m_half = 1;
        else if (xt + xs >= 1240)
          m_half = 2;
      }
      // Both flags stay set for the rest of the task.
      m_left_seen = m_left_seen || m_half == 1;
      m_right_seen = m_right_seen || m_half == 2;
    }
    break;
  case RDP::SetScissor:
  {
    // Settled first, so triangles after this scissor are not credited to the one before it.
    settle_pending_half();
    // Scissors with any w1 bit above the low 24 are left as they are.
    if (w1 >= 0x1000000)
      break;
    const std::uint32_t ulx = gbi::pixel_x(w0), uly = gbi::pixel_y(w0), lrx = gbi::pixel_x(w1), lry = gbi::pixel_y(w1);
    if (is_inset_rect(ulx, uly, lrx, lry))
    {
      // The viewport half is recorded so finish can turn this into a half-screen scissor.
      m_edits.push_back({address, gbi::command(RDP::SetScissor), 0x005003C0, m_half});
      ++n.scissors;
      if (m_half != 0)
      {
        m_pending_half = m_edits.size() - 1;
        m_triangles = false;
      }
    }
    else if (const int side = half_rect_side(ulx, uly, lrx, lry); side == 1)
    {
      // Left half: the right edge is kept and the bottom widened; the right half below keeps its
      // left edge.
      m_edits.push_back({address, gbi::command(RDP::SetScissor), (w1 & 0xFFF000) | 0x3C0, 0});
      ++n.halves;
    }
    else if (side == 2)
    {
      m_edits.push_back({address, gbi::command(RDP::SetScissor, w0 & 0xFFF000), 0x005003C0, 0});
      ++n.halves;
    }
    break;
  }
  case RDP::FillRectangle:
  {
    // A fill puts its lower-right corner in w0; adding 1 turns its inclusive corner into the
    // scissor form the tests expect.
    const std::uint32_t lrx = gbi::pixel_x(w0), lry = gbi::pixel_y(w0), ulx = gbi::pixel_x(w1), uly = gbi::pixel_y(w1);
    if (is_inset_rect(ulx, uly, lrx + 1, lry + 1))
    {
      m_edits.push_back({address, s_full_fill, 0, 0});
      ++n.fills;
    }
    else if (const int side = half_rect_side(ulx, uly, lrx + 1, lry + 1); side == 1)
    {
      m_edits.push_back({address, (w0 & 0xFFFFF000) | 0x3BC, 0, 0});
      ++n.halves;
    }
    else if (side == 2)
    {
      m_edits.push_back({address, s_full_fill, w1 & 0xFFF000, 0});
      ++n.halves;
    }
    else if (lrx >= 319 && ulx == 0 && ((uly == 0 && in(lry, 7, 9)) || (in(uly, 230, 232) && lry >= 239)))
    {
      m_edits.push_back({address, s_pipe_sync, 0, 0});
      ++n.fill_bands;
    }
    break;
  }
  case RDP::TextureRectangle:
  {
    const std::uint32_t lrx = gbi::pixel_x(w0), lry = gbi::pixel_y(w0), ulx = gbi::pixel_x(w1), uly = gbi::pixel_y(w1);
    // Bands at most 2 pixels thick along a screen edge.
    const bool horizontal = lrx >= 320 && ulx == 0 && lry >= uly && lry - uly <= 2 && (uly == 0 || uly >= 238);
    const bool vertical = lry >= 240 && uly == 0 && lrx >= ulx && lrx - ulx <= 2 && (ulx == 0 || ulx >= 318);
    if (horizontal || vertical)
    {
      m_edits.push_back({address, s_pipe_sync, 0, 0});
      ++n.texrect_bands;
    }
    break;
  }
  default:
    break;
  }
  return true;
}

void border::BorderFill::finish(gfx::DisplayListWalk::Stop)
{
  settle_pending_half();
  Counts& n = m_counts;
  // Nothing is written unless an inset or half scissor was found; other edits are then dropped.
  if (n.scissors == 0 && n.halves == 0)
    return;
  const bool split = m_left_seen && m_right_seen;
  for (Edit& edit : m_edits)
  {
    // On a split screen every half-tagged scissor becomes that half of the full screen, moving its
    // count from scissors to halves.
    if (split && edit.half != 0)
    {
      edit.w0 = gbi::command(RDP::SetScissor, edit.half == 2 ? 0x280000 : 0);
      edit.w1 = edit.half == 2 ? 0x005003C0 : 0x002803C0;
      --n.scissors;
      ++n.halves;
    }
    gbi::write_word(m_rdram, edit.address, edit.w0);
    gbi::write_word(m_rdram, edit.address + 4, edit.w1);
  }
  BorderFillCounters& totals = g_run_counters.border_fill;
  totals.tasks.fetch_add(1);
  totals.scissors.fetch_add(n.scissors);
  totals.fills.fetch_add(n.fills);
  totals.bands.fetch_add(n.texrect_bands + n.fill_bands);
  totals.clips.fetch_add(n.clips);
  totals.halves.fetch_add(n.halves);
  // Only the first task that writes edits prints, as first_logged is exchanged to true.
  if (!totals.first_logged.exchange(true))
  {
    print_flush("[vesk] border fill: first task filled (%llu inset scissors, %llu inset fills, %llu black bands)\n",
                static_cast<unsigned long long>(n.scissors), static_cast<unsigned long long>(n.fills),
                static_cast<unsigned long long>(n.fill_bands));
  }
}

void border::set_fill(bool fill)
{
  const bool before = s_border_fill.exchange(fill);
  // Logs only on a change, and only when verbose.
  if (before != fill && g_host_options.verbose)
    print_flush("[vesk] border: %s\n", fill ? "fill" : "original");
}

bool border::is_fill()
{
  return s_border_fill.load();
}

void border::reset()
{
  s_border_fill.store(false);
  g_run_counters.border_fill.reset();
}

void border::fill_task(std::uint8_t* rdram, std::uint32_t dl_address)
{
  BorderFill fill;
  gfx::walk_display_list(rdram, dl_address, {fill.begin(rdram)});
}

std::string border::stats_line()
{
  const BorderFillCounters& totals = g_run_counters.border_fill;
  char line[260];
  // snprintf cuts the line at the buffer size.
  std::snprintf(
      line, sizeof(line),
      "crop=%d crop_tasks=%llu crop_scissors=%llu crop_fills=%llu crop_bands=%llu crop_clips=%llu "
      "crop_halves=%llu",
      is_fill() ? 1 : 0, static_cast<unsigned long long>(totals.tasks.load()),
      static_cast<unsigned long long>(totals.scissors.load()), static_cast<unsigned long long>(totals.fills.load()),
      static_cast<unsigned long long>(totals.bands.load()), static_cast<unsigned long long>(totals.clips.load()),
      static_cast<unsigned long long>(totals.halves.load()));
  return line;
}

} // namespace vesk
