/*
 * Traces one graphics task's display list for logging and image dumps. TaskTracer::begin weighs
 * host options and command-channel requests for the task number. When any output is wanted, it
 * creates a Tracer and returns itself as the walk's visitor; the walk then calls visit for each
 * command and finish once at the end. Tracer mirrors the state the commands set (matrices, a
 * 64-slot vertex buffer, tiles, texture loads and other-mode bits), counts commands and collects
 * the textures used. When dumping, it also draws triangles and texture and fill rectangles into a
 * rough software image, and finish then prints a summary and writes PNGs.
 */
#include "host/dl_tracer.h"

#include "common/console.h"
#include "common/platform.h"
#include "host/core/host_state.h"
#include "host/gfx/output/png_writer.h"
#include "host/gfx/passes/dl_commands.h"
#include "host/gfx/passes/dl_walk.h"
#include "host/harness/command_channel.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace vesk::dltrace
{

namespace
{

// Bits per texel, indexed by the 2-bit size code; for example, size 2 gives 16.
constexpr std::uint32_t s_bits[4] = {4, 8, 16, 32};

// Widens counters to the type that printf's %llu expects.
unsigned long long ull(std::uint64_t value)
{
  return static_cast<unsigned long long>(value);
}

using gbi::byte_at;
using gbi::half_at;
using gbi::word_at;

// Red goes in the lowest byte and alpha in the highest, so pack(0, 0, 0, 255) is 0xFF000000.
std::uint32_t pack(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a)
{
  return r | (g << 8) | (b << 16) | (a << 24);
}

std::uint32_t channel(std::uint32_t rgba, int i)
{
  return (rgba >> (8 * i)) & 0xFF;
}

// The high byte becomes grey intensity and the low byte alpha; for example, 0x80FF gives
// 0xFF808080.
std::uint32_t ia16(std::uint16_t value)
{
  const std::uint32_t i = value >> 8;
  return pack(i, i, i, value & 0xFF);
}

// Settings of one of the eight tiles, from SetTile and SetTileSize (or a LoadTile). The
// coordinates are kept as given, and the code shifts them right by 2 to get whole texels.
struct Tile
{
  std::uint32_t format = 0;
  std::uint32_t size = 0;
  std::uint32_t line = 0;
  std::uint32_t tmem = 0;
  std::uint32_t palette = 0;
  std::uint32_t uls = 0;
  std::uint32_t ult = 0;
  std::uint32_t lrs = 0;
  std::uint32_t lrt = 0;
};

// The texture image in effect when a load ran. It is stored per TMEM address so that tile_texture
// can find the data a tile refers to.
struct Load
{
  std::uint32_t address = 0;
  std::uint32_t format = 0;
  std::uint32_t size = 0;
  std::uint32_t width = 0;
  bool block = false;
  std::uint32_t uls = 0;
  std::uint32_t ult = 0;
  std::uint32_t lrs = 0;
  std::uint32_t lrt = 0;
  std::uint32_t dxt = 0;
};

// A texture resolved from a tile and its load. line_width is not part of the ordering, so the set
// counts two textures that differ only in line width as one.
struct Texture
{
  std::uint32_t address = 0;
  std::uint32_t format = 0;
  std::uint32_t size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t line_width = 0;
  std::uint32_t palette = 0;
  bool swap = false;

  bool operator<(const Texture& o) const
  {
    return std::tie(address, format, size, width, height, palette, swap) <
           std::tie(o.address, o.format, o.size, o.width, o.height, o.palette, o.swap);
  }
};

// A transformed vertex: clip coordinates, screen position after the viewport, texture coordinates
// in texels and a shade from 0 to 1.
struct Vertex
{
  float clip[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  bool visible = false;
  float x = 0.0f;
  float y = 0.0f;
  float depth = 0.0f;
  float s = 0.0f;
  float t = 0.0f;
  float color[3] = {0.0f, 0.0f, 0.0f};
};

// Indices 0, 5, 10 and 15 satisfy j % 5 == 0, which gives the diagonal.
void identity(float m[16])
{
  for (int j = 0; j < 16; ++j)
    m[j] = j % 5 == 0 ? 1.0f : 0.0f;
}

// Splits a --dump-frames list at commas; items that are not unsigned decimal numbers match no task.
bool listed(const std::string& list, std::uint32_t n)
{
  std::string_view rest = list;
  while (!rest.empty())
  {
    const std::size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    std::uint32_t value = 0;
    // The whole item must parse. With "3,x,10" and n 10, "3" differs, "x" fails to parse and "10"
    // matches; an item like "10 " fails because the parse stops early, and empty items are
    // skipped.
    const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), value);
    if (!item.empty() && error == std::errc() && end == item.data() + item.size() && value == n)
      return true;
  }
  return false;
}

} // namespace

// One task's tracing state.
class Tracer
{
public:
  // Only the low 24 bits of the display-list address are kept, and they are used only in the
  // summary line.
  Tracer(std::uint8_t* rdram, std::uint32_t dl_address, std::uint32_t n, bool trace, bool dump)
      : m_rdram(rdram), m_n(n), m_trace(trace), m_dump(dump), m_dl(dl_address & 0xFFFFFF)
  {
    identity(m_projection);
    identity(m_modelview);
    identity(m_combined);
  }

  void visit(const gfx::DisplayListWalk& walk);
  void end_walk(gfx::DisplayListWalk::Stop stop);
  void finish(std::uint32_t ucode, bool summary, bool stats, bool list_textures);
  void write_dumps(const std::string& folder) const;

private:
  // Only usable during visit, while m_walk points at the current walk.
  std::uint32_t segmented(std::uint32_t w1) const { return m_walk->resolve(w1); }
  void data_line(std::uint32_t address, std::uint32_t bytes) const;
  void load_vertices(std::uint32_t w0, std::uint32_t w1);
  void matrix(std::uint32_t w0, std::uint32_t w1);
  void load(std::uint32_t opcode, std::uint32_t w0, std::uint32_t w1);
  void fill_rect(std::uint32_t w0, std::uint32_t w1);
  void color_image(std::uint32_t w0, std::uint32_t w1);
  void texture_rect(std::uint32_t w0, std::uint32_t w1, std::uint32_t s_t, std::uint32_t ds_dt);
  bool tile_texture(std::uint32_t t, Texture& out) const;
  void draw_triangle(std::uint32_t word);
  std::uint32_t texel(const Texture& tex, std::uint32_t col, std::uint32_t row) const;
  // A 2-bit field of the high other-mode word. fill_rect only draws when it is 3, and texture_rect
  // treats 2 differently.
  std::uint32_t cycle_type() const { return gbi::bits(m_other_h, gbi::OtherModeCycleTypeShift, 2); }
  // When both bits 14 and 15 are set, palette entries are read as IA16 instead of RGBA5551.
  bool palette_ia() const { return (m_other_h & 0xC000) == 0xC000; }

  const std::uint8_t* m_rdram;
  // The walk while a command is visited.
  const gfx::DisplayListWalk* m_walk = nullptr;
  std::uint32_t m_n;
  bool m_trace;
  bool m_dump;
  std::uint32_t m_dl;
  // The texture rectangle halves still to pass over, and where the next one is.
  std::uint32_t m_halves_left = 0;
  std::uint32_t m_half_address = 0;
  // Totals for the summary. m_drawn counts the triangles that reached the rasteriser with a
  // non-zero area.
  std::uint64_t m_cmds = 0, m_dls = 0, m_mtx = 0, m_vtx = 0, m_tris = 0, m_texrects = 0, m_fillrects = 0, m_loads = 0,
                m_drawn = 0;
  // Distinct texture-image addresses; the summary prints only how many there are.
  std::set<std::uint32_t> m_timgs;
  bool m_bad = false;
  bool m_truncated = false;
  bool m_any_triangle = false;

  float m_projection[16];
  float m_modelview[16];
  float m_combined[16];
  // Saved modelview matrices. matrix() saves at most 32, and PopMatrix restores from the back.
  std::vector<std::array<float, 16>> m_stack;
  // Vertex slots addressed by load_vertices and by the triangle indices; only slots 0 to 63 are
  // ever written.
  Vertex m_vertices[64];
  // Defaults map clip x from -1 to 1 onto 0 to 320 and y onto 0 to 240 until a viewport arrives
  // through MoveMem.
  float m_vp_scale[2] = {160.0f, 120.0f};
  float m_vp_translate[2] = {160.0f, 120.0f};
  std::uint32_t m_geometry = 0;
  bool m_texture_on = false;
  std::uint32_t m_texture_tile = 0;
  float m_texture_scale[2] = {1.0f, 1.0f};

  std::uint32_t m_other_h = 0;
  std::uint32_t m_fill_color = 0;
  std::uint32_t m_timg_address = 0, m_timg_format = 0, m_timg_size = 0, m_timg_width = 0;
  std::uint32_t m_cimg_address = 0, m_cimg_size = 0, m_cimg_width = 0;
  std::uint32_t m_palette_base = 0;
  Tile m_tiles[8];
  std::map<std::uint32_t, Load> m_loads_by_tmem;
  std::set<Texture> m_textures;

  // Empty unless dumping and a colour image between 64 and 1024 pixels wide was set. Every drawing
  // routine returns early while it is empty.
  std::vector<std::uint32_t> m_composite;
  std::vector<float> m_depth;
  std::uint32_t m_width = 0;
  std::uint32_t m_height = 0;
};

void Tracer::data_line(std::uint32_t address, std::uint32_t bytes) const
{
  if (m_trace)
    print_flush("[trace]   data %06X+%u %08X\n", address, bytes, hash_rdram_words(m_rdram, address, bytes));
}

void Tracer::visit(const gfx::DisplayListWalk& walk)
{
  const std::uint32_t pc = walk.address();
  // A texture rectangle at 0x1000 consumes its halves at 0x1008 and 0x1010, and m_halves_left goes
  // from 2 to 1 to 0. Any other command clears the pending count.
  if (m_halves_left != 0 && pc == m_half_address)
  {
    // A texture rectangle's halves were read with it.
    --m_halves_left;
    m_half_address += 8;
    return;
  }
  m_halves_left = 0;
  // Set before decoding so that segmented() can resolve addresses; end_walk clears it.
  m_walk = &walk;
  {
    const std::uint32_t w0 = walk.w0();
    const std::uint32_t w1 = walk.w1();
    if (m_trace)
      print_flush("[trace] %06X: %08X %08X\n", pc, w0, w1);
    ++m_cmds;
    const std::uint32_t opcode = walk.opcode();
    switch (opcode)
    {
    case F3DEX2::Vertex:
      load_vertices(w0, w1);
      break;
    case F3DEX2::Triangle1:
      m_any_triangle = true;
      m_tris += 1;
      draw_triangle(w0);
      break;
    case F3DEX2::Triangle2:
    case F3DEX2::Quad:
      m_any_triangle = true;
      m_tris += 2;
      draw_triangle(w0);
      draw_triangle(w1);
      break;
    case F3DEX2::Texture:
      m_texture_on = gbi::bits(w0, 0, 8) != 0;
      m_texture_tile = gbi::bits(w0, 8, 3);
      // Each half of w1 is a fraction of 65536, and 0 means 1.0; for example, 0x8000 gives a scale
      // of 0.5.
      m_texture_scale[0] = (w1 >> 16) == 0 ? 1.0f : float(w1 >> 16) / 65536.0f;
      m_texture_scale[1] = (w1 & 0xFFFF) == 0 ? 1.0f : float(w1 & 0xFFFF) / 65536.0f;
      break;
    case F3DEX2::PopMatrix:
      // Each stored matrix takes 64 bytes (see read_n64_matrix), so w1 of 128 pops two, and
      // popping stops early once the stack is empty.
      for (std::uint32_t k = w1 / 64; k > 0 && !m_stack.empty(); --k)
      {
        std::copy(m_stack.back().begin(), m_stack.back().end(), m_modelview);
        m_stack.pop_back();
      }
      break;
    case F3DEX2::GeometryMode:
      m_geometry = gbi::geometry_mode(m_geometry, w0, w1);
      break;
    case F3DEX2::Matrix:
      matrix(w0, w1);
      break;
    case F3DEX2::MoveMem:
      if (gbi::move_mem_index(w0) == gbi::MoveMemViewport)
      {
        const std::uint32_t address = segmented(w1);
        const std::uint32_t scale = word_at(m_rdram, address);
        const std::uint32_t translate = word_at(m_rdram, address + 8);
        // Signed 16-bit values in quarter pixels; for example, 0x0280 (640) gives 160.0.
        m_vp_scale[0] = float(std::int16_t(scale >> 16)) / 4.0f;
        m_vp_scale[1] = float(std::int16_t(scale & 0xFFFF)) / 4.0f;
        m_vp_translate[0] = float(std::int16_t(translate >> 16)) / 4.0f;
        m_vp_translate[1] = float(std::int16_t(translate & 0xFFFF)) / 4.0f;
      }
      break;
    case F3DEX2::DisplayList:
      ++m_dls;
      break;
    case F3DEX2::SetOtherModeH:
    {
      const std::uint32_t mask = gbi::other_mode_mask(w0);
      // Only the bits covered by the mask change; the rest of m_other_h is kept.
      m_other_h = (m_other_h & ~mask) | (w1 & mask);
      break;
    }
    case RDP::TextureRectangle:
    case RDP::TextureRectangleFlip:
    {
      // The halves are the second words of the two 8-byte commands that follow, at pc + 12 and pc
      // + 20.
      const std::uint32_t s_t = walk.read_word(pc + 12);
      const std::uint32_t ds_dt = walk.read_word(pc + 20);
      if (m_trace)
        print_flush("[trace]   texrect halves %08X %08X\n", s_t, ds_dt);
      m_halves_left = 2;
      m_half_address = pc + 8;
      ++m_texrects;
      texture_rect(w0, w1, s_t, ds_dt);
      break;
    }
    case RDP::SetOtherMode:
      // Replaces the whole high word with the low 24 bits of w0 rather than masking.
      m_other_h = gbi::bits(w0, 0, 24);
      break;
    case RDP::LoadTLUT:
      ++m_loads;
      m_palette_base = m_timg_address;
      // The 10-bit field holds the entry count minus one, in 16-bit entries; a field of 15 gives
      // 32 bytes.
      data_line(m_timg_address, ((w1 >> 14) & 0x3FF) * 2 + 2);
      break;
    case RDP::SetTileSize:
    {
      Tile& t = m_tiles[gbi::tile_of(w1)];
      t.uls = gbi::coord_x(w0);
      t.ult = gbi::coord_y(w0);
      t.lrs = gbi::coord_x(w1);
      t.lrt = gbi::coord_y(w1);
      break;
    }
    case RDP::LoadBlock:
    case RDP::LoadTile:
      load(opcode, w0, w1);
      break;
    case RDP::SetTile:
    {
      Tile& t = m_tiles[gbi::tile_of(w1)];
      t.format = gbi::image_format(w0);
      t.size = gbi::image_size(w0);
      t.line = (w0 >> 9) & 0x1FF;
      t.tmem = w0 & 0x1FF;
      t.palette = (w1 >> 20) & 0xF;
      break;
    }
    case RDP::FillRectangle:
      ++m_fillrects;
      fill_rect(w0, w1);
      break;
    case RDP::SetFillColor:
      m_fill_color = w1;
      break;
    case RDP::SetTextureImage:
      m_timg_address = segmented(w1);
      m_timg_width = gbi::image_width(w0);
      m_timg_size = gbi::image_size(w0);
      m_timg_format = gbi::image_format(w0);
      // Inserting the same address again leaves the set unchanged, so each address counts once.
      m_timgs.insert(m_timg_address);
      break;
    case RDP::SetColorImage:
      color_image(w0, w1);
      break;
    default:
      break;
    }
  }
}

void Tracer::end_walk(gfx::DisplayListWalk::Stop stop)
{
  m_walk = nullptr;
  // At most one of the two flags ends true; any other stop reason clears both.
  m_truncated = stop == gfx::DisplayListWalk::Stop::CommandLimit;
  m_bad = stop == gfx::DisplayListWalk::Stop::TooDeep || stop == gfx::DisplayListWalk::Stop::LeftRDRAM;
}

void Tracer::load_vertices(std::uint32_t w0, std::uint32_t w1)
{
  const std::uint32_t k = gbi::vertex_count(w0);
  // The command gives the end slot and the count; for example, end 10 with count 4 fills slots 6
  // to 9.
  const std::int32_t first = std::int32_t(gbi::vertex_end(w0)) - std::int32_t(k);
  const std::uint32_t address = segmented(w1);
  m_vtx += k;
  data_line(address, k * 16);
  // Counts and the data line are recorded even without a software image, but the transform only
  // runs when drawing.
  if (m_composite.empty())
    return;
  // Combines modelview and then projection. The loop below multiplies the position as a row vector
  // by this combined matrix.
  multiply_matrices(m_modelview, m_projection, m_combined);
  for (std::uint32_t i = 0; i < k; ++i)
  {
    const std::int32_t slot = first + std::int32_t(i);
    // Slots past 63 end the loop and negative slots are skipped, so a bad command cannot write
    // outside m_vertices.
    if (slot > 63)
      break;
    if (slot < 0)
      continue;
    const std::uint32_t base = address + 16 * i;
    const float p[4] = {float(std::int16_t(half_at(m_rdram, base))), float(std::int16_t(half_at(m_rdram, base + 2))),
                        float(std::int16_t(half_at(m_rdram, base + 4))), 1.0f};
    Vertex& v = m_vertices[slot];
    for (int c = 0; c < 4; ++c)
      v.clip[c] =
          p[0] * m_combined[c] + p[1] * m_combined[4 + c] + p[2] * m_combined[8 + c] + p[3] * m_combined[12 + c];
    // A vertex with clip w of 0.01 or less gets no screen position, and any triangle that uses it
    // is skipped.
    v.visible = v.clip[3] > 0.01f;
    if (v.visible)
    {
      v.x = v.clip[0] / v.clip[3] * m_vp_scale[0] + m_vp_translate[0];
      // Clip y is negated so that positive y moves up on screen.
      v.y = -v.clip[1] / v.clip[3] * m_vp_scale[1] + m_vp_translate[1];
      v.depth = v.clip[2] / v.clip[3];
    }
    // Signed 16-bit coordinates are divided by 32 after scaling, so 1024 with scale 1.0 gives
    // texel 32.
    v.s = float(std::int16_t(half_at(m_rdram, base + 8))) * m_texture_scale[0] / 32.0f;
    v.t = float(std::int16_t(half_at(m_rdram, base + 10))) * m_texture_scale[1] / 32.0f;
    if ((m_geometry & gbi::GeometryLighting) != 0)
    {
      // With lighting on, the signed byte at offset 13 sets a grey shade from 0.55 to 1.0; for
      // example, 127 gives 1.0 and 0 gives 0.55.
      const float shade = std::fabs(float(std::int8_t(byte_at(m_rdram, base + 13))) / 127.0f) * 0.45f + 0.55f;
      v.color[0] = v.color[1] = v.color[2] = shade;
    }
    else
    {
      // Without lighting, bytes 12 to 14 are taken as red, green and blue over 255.
      for (int c = 0; c < 3; ++c)
        v.color[c] = float(byte_at(m_rdram, base + 12 + std::uint32_t(c))) / 255.0f;
    }
  }
}

void Tracer::matrix(std::uint32_t w0, std::uint32_t w1)
{
  ++m_mtx;
  float m[16];
  read_n64_matrix(m_rdram, segmented(w1), m);
  const std::uint32_t p = gbi::matrix_params(w0);
  const bool projection = (p & gbi::MatrixProjection) != 0;
  const bool load = (p & gbi::MatrixLoad) != 0;
  float* target = projection ? m_projection : m_modelview;
  // Saves the modelview before changing it when the push bit is clear and fewer than 32 are saved;
  // projection changes are never saved.
  if (!projection && (p & gbi::MatrixPush) == 0 && m_stack.size() < 32)
  {
    std::array<float, 16> saved;
    std::copy(m_modelview, m_modelview + 16, saved.begin());
    m_stack.push_back(saved);
  }
  if (load)
    std::copy(m, m + 16, target);
  else
  {
    float product[16];
    // The new matrix goes on the left, so it applies before what target already held. The product
    // needs its own buffer because multiply_matrices writes while reading.
    multiply_matrices(m, target, product);
    std::copy(product, product + 16, target);
  }
  // Prints the incoming matrix, not the result of the multiply.
  if (projection && m_trace)
  {
    std::string line = std::string("[trace]   proj") + (load ? "" : " mul");
    char number[32];
    for (int j = 0; j < 16; ++j)
    {
      std::snprintf(number, sizeof(number), " %.6g", double(m[j]));
      line += number;
    }
    print_flush("%s\n", line.c_str());
  }
}

void Tracer::load(std::uint32_t opcode, std::uint32_t w0, std::uint32_t w1)
{
  ++m_loads;
  Tile& tile = m_tiles[gbi::tile_of(w1)];
  Load l;
  l.address = m_timg_address;
  l.format = m_timg_format;
  l.size = m_timg_size;
  l.width = m_timg_width;
  l.block = opcode == RDP::LoadBlock;
  l.uls = gbi::coord_x(w0);
  l.ult = gbi::coord_y(w0);
  l.lrs = gbi::coord_x(w1);
  l.lrt = gbi::coord_y(w1);
  l.dxt = l.block ? gbi::coord_y(w1) : 0;
  // Nibbles per texel; for example, 16-bit gives 4, so a row of width w takes (4w + 1) / 2 = 2w
  // bytes.
  const std::uint32_t half_bytes = s_bits[m_timg_size] / 4;
  if (l.block)
    data_line(m_timg_address, (half_bytes * (l.lrs + 1) + 1) / 2);
  else
  {
    // A LoadTile also sets the tile's size coordinates, so a following tile_texture sees the
    // loaded rectangle.
    tile.uls = l.uls;
    tile.ult = l.ult;
    tile.lrs = l.lrs;
    tile.lrt = l.lrt;
    const std::uint32_t row = (half_bytes * m_timg_width + 1) / 2;
    const std::uint32_t uls = l.uls >> 2, ult = l.ult >> 2, lrt = l.lrt >> 2;
    // A tile whose lower edge lies above its upper edge loads nothing.
    const std::uint32_t rows = lrt >= ult ? lrt - ult + 1 : 0;
    // For 16-bit data of width 64 with ult 32 (8 after the shift) and uls 0, the row is 128 bytes,
    // and the data starts 1024 bytes into the image.
    data_line(m_timg_address + ult * row + (half_bytes * uls) / 2, rows * row);
  }
  // The last load to a TMEM address replaces any earlier one there.
  m_loads_by_tmem[tile.tmem] = l;
}

void Tracer::fill_rect(std::uint32_t w0, std::uint32_t w1)
{
  // Draws only with a software image, cycle type 3 and a 16-bit colour image.
  if (m_composite.empty() || cycle_type() != 3 || m_cimg_size != 2)
    return;
  // Only the low 16 bits of the fill colour are used, and the result is forced opaque.
  const std::uint32_t color = rgba5551_to_rgba8(std::uint16_t(m_fill_color & 0xFFFF)) | 0xFF000000u;
  // The lower-right corner comes from w0 and is clamped to the last pixel; both loops include
  // their end.
  const std::uint32_t lrx = std::min(gbi::pixel_x(w0), m_width - 1), lry = std::min(gbi::pixel_y(w0), m_height - 1);
  const std::uint32_t ulx = gbi::pixel_x(w1), uly = gbi::pixel_y(w1);
  for (std::uint32_t y = uly; y <= lry; ++y)
    for (std::uint32_t x = ulx; x <= lrx; ++x)
      m_composite[y * m_width + x] = color;
}

void Tracer::color_image(std::uint32_t w0, std::uint32_t w1)
{
  m_cimg_address = segmented(w1);
  m_cimg_width = gbi::image_width(w0);
  m_cimg_size = gbi::image_size(w0);
  // The image is set up once per task, for the first qualifying colour image. Its height is taken
  // as three quarters of the width, so 320 gives 240.
  if (m_dump && m_cimg_width >= 64 && m_cimg_width <= 1024 && m_composite.empty())
  {
    m_width = m_cimg_width;
    m_height = m_cimg_width * 3 / 4;
    m_composite.assign(std::size_t(m_width) * m_height, pack(0, 0, 0, 255));
    // Depth starts far beyond any interpolated value, so the first triangle on a pixel always
    // passes the test.
    m_depth.assign(std::size_t(m_width) * m_height, 1e30f);
  }
}

bool Tracer::tile_texture(std::uint32_t t, Texture& out) const
{
  const Tile& tile = m_tiles[t];
  const auto found = m_loads_by_tmem.find(tile.tmem);
  if (found == m_loads_by_tmem.end())
    return false;
  const Load& load = found->second;
  const std::int32_t span_s = std::int32_t(tile.lrs) - std::int32_t(tile.uls);
  const std::int32_t span_t = std::int32_t(tile.lrt) - std::int32_t(tile.ult);
  // The lower-right edge must not lie before the upper-left, and a span must stay under 4096 (1024
  // texels).
  if (span_s < 0 || span_t < 0 || span_s >= 4096 || span_t >= 4096)
    return false;
  out = Texture();
  out.format = tile.format;
  out.size = tile.size;
  // Spans are in quarter texels, so uls 0 and lrs 124 give a width of 32.
  out.width = std::uint32_t(span_s) / 4 + 1;
  out.height = std::uint32_t(span_t) / 4 + 1;
  if (load.block)
  {
    out.address = load.address;
    out.line_width = tile.line != 0 ? tile.line * 64 / s_bits[tile.size] : out.width;
    // For block loads with no dxt, more than one row and texels narrower than 32 bits, texel()
    // XORs the byte address of odd rows with 4.
    out.swap = load.dxt == 0 && out.height > 1 && tile.size != 3;
  }
  else
  {
    // The row width of the load, re-expressed in the tile's texel size; a 16-bit load of width 32
    // read by a 4-bit tile gives 128.
    out.line_width = s_bits[load.size] * load.width / s_bits[tile.size];
    // Byte address of the load rectangle's first texel: ult 8, width 64, uls 0 at 16 bits gives 2
    // × 64 × 2 = 256 bytes past the image.
    out.address = ((load.ult / 4) * load.width + load.uls / 4) * s_bits[load.size] / 8 + load.address;
  }
  // Format 2 tiles read a palette. A 4-bit tile picks a 32-byte bank of sixteen 16-bit entries, so
  // palette 3 adds 96, and 8-bit tiles use the base.
  if (tile.format == 2)
    out.palette = m_palette_base + (tile.size == 0 ? tile.palette * 32 : 0);
  return true;
}

std::uint32_t Tracer::texel(const Texture& tex, std::uint32_t col, std::uint32_t row) const
{
  const std::uint32_t row_xor = tex.swap && (row & 1) != 0 ? 4 : 0;
  return fetch_texel(m_rdram, tex.address, tex.format, tex.size, row * tex.line_width + col, tex.palette, palette_ia(),
                     row_xor);
}

void Tracer::texture_rect(std::uint32_t w0, std::uint32_t w1, std::uint32_t s_t, std::uint32_t ds_dt)
{
  const std::uint32_t t = gbi::tile_of(w1);
  Texture tex;
  if (!tile_texture(t, tex))
    return;
  // The texture is recorded for listing and dumping even when nothing is drawn.
  m_textures.insert(tex);
  if (m_composite.empty())
    return;
  const Tile& tile = m_tiles[t];
  const std::int32_t ulx = std::int32_t(gbi::pixel_x(w1)), uly = std::int32_t(gbi::pixel_y(w1));
  std::int32_t lrx = std::int32_t(gbi::pixel_x(w0)), lry = std::int32_t(gbi::pixel_y(w0));
  // s and t are signed, and (s × 32) >> 10 equals s / 32, so s of 64 starts at texel 2.
  const std::int32_t s = std::int16_t(s_t >> 16), tt = std::int16_t(s_t & 0xFFFF);
  std::int32_t ds = std::int32_t(ds_dt >> 16);
  const std::int32_t dt = std::int16_t(ds_dt & 0xFFFF);
  // For cycle type 2 the s step is divided by 4, and the lower-right corner becomes inclusive.
  if (cycle_type() == 2)
  {
    ds /= 4;
    lrx += 1;
    lry += 1;
  }
  const std::int32_t x_end = std::min(std::int32_t(m_width), lrx), y_end = std::min(std::int32_t(m_height), lry);
  for (std::int32_t y = uly; y < y_end; ++y)
  {
    // With t 0 and dt 1024 the row equals the pixel's distance from uly; the tile's ult then
    // shifts it back into the texture.
    const std::int32_t row = ((tt * 32 + (y - uly) * dt) >> 10) - std::int32_t(tile.ult >> 2);
    if (row < 0 || row >= std::int32_t(tex.height))
      continue;
    for (std::int32_t x = ulx; x < x_end; ++x)
    {
      const std::int32_t col = ((s * 32 + (x - ulx) * ds) >> 10) - std::int32_t(tile.uls >> 2);
      if (col < 0 || col >= std::int32_t(tex.width))
        continue;
      const std::uint32_t c = texel(tex, std::uint32_t(col), std::uint32_t(row));
      const std::uint32_t alpha = channel(c, 3);
      // Alpha 0 leaves the pixel and alpha 255 replaces it. Anything between blends, so 128 over
      // black with a channel of 255 gives 128.
      if (alpha == 0)
        continue;
      std::uint32_t& pixel = m_composite[std::size_t(y) * m_width + std::uint32_t(x)];
      if (alpha == 255)
        pixel = c | 0xFF000000u;
      else
      {
        std::uint32_t out[3];
        for (int i = 0; i < 3; ++i)
          out[i] = (alpha * channel(c, i) + (255 - alpha) * channel(pixel, i)) / 255;
        pixel = pack(out[0], out[1], out[2], 255);
      }
    }
  }
}

void Tracer::draw_triangle(std::uint32_t word)
{
  if (m_composite.empty())
    return;
  // The three indices come from bits 17 to 22, 9 to 14 and 1 to 6 of the word, masked to 0 to 63.
  // Triangle2 and Quad pass w0 and w1 as two such words.
  const Vertex* v[3] = {&m_vertices[(word >> 17) & 0x3F], &m_vertices[(word >> 9) & 0x3F],
                        &m_vertices[(word >> 1) & 0x3F]};
  // There is no clipping; a triangle with any vertex behind the w limit is dropped whole.
  if (!v[0]->visible || !v[1]->visible || !v[2]->visible)
    return;
  // The area is twice the signed area. A zero area (collinear points) draws nothing, and either
  // sign is drawn.
  const float area = (v[1]->x - v[0]->x) * (v[2]->y - v[0]->y) - (v[2]->x - v[0]->x) * (v[1]->y - v[0]->y);
  if (area == 0.0f)
    return;
  ++m_drawn;
  // Screen positions out of float range draw nothing (the game's vertices can be anything).
  if (!std::isfinite(area))
    return;
  const float min_x = std::floor(std::min({v[0]->x, v[1]->x, v[2]->x}));
  const float max_x = std::ceil(std::max({v[0]->x, v[1]->x, v[2]->x}));
  const float min_y = std::floor(std::min({v[0]->y, v[1]->y, v[2]->y}));
  const float max_y = std::ceil(std::max({v[0]->y, v[1]->y, v[2]->y}));
  const float width = float(m_width), height = float(m_height);
  // The bounding box is clamped to the image, and x1 and y1 are exclusive ends.
  const std::int32_t x0 = std::int32_t(std::clamp(min_x, 0.0f, width));
  const std::int32_t y0 = std::int32_t(std::clamp(min_y, 0.0f, height));
  const std::int32_t x1 = std::int32_t(std::clamp(max_x, 0.0f, width));
  const std::int32_t y1 = std::int32_t(std::clamp(max_y, 0.0f, height));
  Texture tex;
  const bool textured = m_texture_on && tile_texture(m_texture_tile, tex);
  const Tile& tile = m_tiles[m_texture_tile];
  for (std::int32_t y = y0; y < y1; ++y)
  {
    for (std::int32_t x = x0; x < x1; ++x)
    {
      const float px = float(x) + 0.5f, py = float(y) + 0.5f;
      float w[3];
      for (int i = 0; i < 3; ++i)
      {
        const Vertex& a = *v[(i + 1) % 3];
        const Vertex& b = *v[(i + 2) % 3];
        // Each weight is the edge function opposite vertex i divided by the area, sampled at the
        // pixel centre. Dividing by the signed area makes the weights positive inside for either
        // winding.
        w[i] = ((b.x - a.x) * (py - a.y) - (px - a.x) * (b.y - a.y)) / area;
      }
      if (w[0] < 0.0f || w[1] < 0.0f || w[2] < 0.0f)
        continue;
      const std::size_t at = std::size_t(y) * m_width + std::uint32_t(x);
      const float depth = w[0] * v[0]->depth + w[1] * v[1]->depth + w[2] * v[2]->depth;
      // Depth is tested only when the z-buffer geometry bit is set, and smaller wins. The depth is
      // still written for every drawn pixel.
      if ((m_geometry & gbi::GeometryZBuffer) != 0 && depth > m_depth[at])
        continue;
      float shade[3];
      for (int c = 0; c < 3; ++c)
        shade[c] = w[0] * v[0]->color[c] + w[1] * v[1]->color[c] + w[2] * v[2]->color[c];
      std::uint32_t out[3];
      if (textured)
      {
        float pw[3];
        float sum = 0.0f;
        for (int i = 0; i < 3; ++i)
        {
          // Dividing by clip w and normalising gives perspective-correct texture coordinates.
          pw[i] = w[i] / v[i]->clip[3];
          sum += pw[i];
        }
        float s = 0.0f, t = 0.0f;
        for (int i = 0; i < 3; ++i)
        {
          s += pw[i] / sum * v[i]->s;
          t += pw[i] / sum * v[i]->t;
        }
        if (!std::isfinite(s) || !std::isfinite(t))
          continue;
        const std::int64_t col = std::int64_t(std::floor(s - float(tile.uls) / 4.0f));
        const std::int64_t row = std::int64_t(std::floor(t - float(tile.ult) / 4.0f));
        // Wraps in both directions; for example, column -1 in a 32-wide texture becomes 31.
        const std::int64_t wrapped_col = ((col % tex.width) + tex.width) % tex.width;
        const std::int64_t wrapped_row = ((row % tex.height) + tex.height) % tex.height;
        const std::uint32_t c = texel(tex, std::uint32_t(wrapped_col), std::uint32_t(wrapped_row));
        // Texels with alpha below 0x20 leave the pixel untouched.
        if (channel(c, 3) < 0x20)
          continue;
        for (int i = 0; i < 3; ++i)
          out[i] = std::uint32_t(std::min(255.0f, shade[i] * float(channel(c, i))));
      }
      else
      {
        for (int i = 0; i < 3; ++i)
          out[i] = std::uint32_t(std::min(255.0f, shade[i] * 255.0f));
      }
      m_composite[at] = pack(out[0], out[1], out[2], 255);
      m_depth[at] = depth;
    }
  }
}

void Tracer::finish(std::uint32_t ucode, bool summary, bool stats, bool list_textures)
{
  Texture tex;
  // Any triangle command adds the texture of tile 0, even if no triangle was drawn.
  if (m_any_triangle && tile_texture(0, tex))
    m_textures.insert(tex);
  if (stats)
    ctl::report_dl_stats(m_n, m_tris, m_texrects, m_mtx);
  if (summary)
  {
    // A walk marked bad shows " (BAD)"; otherwise a truncated walk shows " (TRUNCATED)".
    print_flush("[dl] task %u ucode 0x%08X dl 0x%06X: cmds=%llu dls=%llu mtx=%llu vtx=%llu tris=%llu texrects=%llu "
                "fillrects=%llu loads=%llu timgs=%zu cimg=0x%06X w=%u%s\n",
                m_n, ucode, m_dl, ull(m_cmds), ull(m_dls), ull(m_mtx), ull(m_vtx), ull(m_tris), ull(m_texrects),
                ull(m_fillrects), ull(m_loads), m_timgs.size(), m_cimg_address, m_cimg_width,
                m_bad         ? " (BAD)"
                : m_truncated ? " (TRUNCATED)"
                              : "");
  }
  if (list_textures && !m_textures.empty())
  {
    std::string line = "[dl]   textures:";
    int count = 0;
    char entry[96];
    for (const Texture& t : m_textures)
    {
      // At most 12 textures are listed, followed by " ...".
      if (count++ == 12)
      {
        line += " ...";
        break;
      }
      std::snprintf(entry, sizeof(entry), " %s%d@%06X:%ux%u", format_name(t.format), int(s_bits[t.size]), t.address,
                    t.width, t.height);
      line += entry;
    }
    print_flush("%s\n", line.c_str());
  }
}

void Tracer::write_dumps(const std::string& folder) const
{
  const std::filesystem::path dir = platform::path_from_utf8(folder);
  char name[128];
  auto path_of = [&](const char* file) { return platform::path_to_utf8(dir / file); };
  // Each texture is decoded from rdram at dump time, after the whole list was walked.
  for (const Texture& t : m_textures)
  {
    std::vector<std::uint32_t> pixels(std::size_t(t.width) * t.height);
    for (std::uint32_t row = 0; row < t.height; ++row)
      for (std::uint32_t col = 0; col < t.width; ++col)
        pixels[std::size_t(row) * t.width + col] = texel(t, col, row);
    // File names carry the task number as five digits, so task 42 gives "task00042_...".
    std::snprintf(name, sizeof(name), "task%05u_tex_%06X_%s%d_%ux%u.png", m_n, t.address, format_name(t.format),
                  int(s_bits[t.size]), t.width, t.height);
    write_png(path_of(name), pixels.data(), t.width, t.height);
  }
  if (!m_composite.empty())
  {
    std::snprintf(name, sizeof(name), "task%05u_composite2d_%dx%d.png", m_n, int(m_width), int(m_height));
    write_png(path_of(name), m_composite.data(), m_width, m_height);
  }
  // Independent of the software image: any 16-bit colour image of a suitable width is read back
  // from rdram as RGBA5551, with three-quarter-width rows.
  if (m_cimg_size == 2 && m_cimg_width >= 64 && m_cimg_width <= 1024)
  {
    const std::uint32_t height = m_cimg_width * 3 / 4;
    std::vector<std::uint32_t> pixels(std::size_t(m_cimg_width) * height);
    for (std::size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = rgba5551_to_rgba8(half_at(m_rdram, m_cimg_address + 2 * std::uint32_t(i))) | 0xFF000000u;
    std::snprintf(name, sizeof(name), "task%05u_rdram_cimg_%06X.png", m_n, m_cimg_address);
    write_png(path_of(name), pixels.data(), m_cimg_width, height);
  }
  print_flush("[dl]   dumped %zu textures%s (%llu tris drawn) to %s\n", m_textures.size(),
              m_composite.empty() ? "" : " + composite", ull(m_drawn), folder.c_str());
}

bool should_trace(std::uint32_t n, bool& from_channel)
{
  from_channel = false;
  ctl::CaptureRequests& requests = ctl::capture_requests();
  // A pending dump request from the command channel is used up by one task and takes priority; in
  // that case dump_dir is not needed.
  if (requests.dump.load() > 0 && requests.dump.fetch_sub(1) > 0)
  {
    from_channel = true;
    return true;
  }
  const HostOptions& o = g_host_options;
  // Without a dump folder, the dump options do nothing.
  if (o.dump_dir.empty())
    return false;
  // dump_every N selects tasks 0, N, 2N and so on.
  if (o.dump_every >= 1 && n % std::uint32_t(o.dump_every) == 0)
    return true;
  return listed(o.dump_frames, n);
}

TaskTracer::TaskTracer() = default;
TaskTracer::~TaskTracer() = default;

gfx::DisplayListVisitor* TaskTracer::begin(std::uint8_t* rdram, std::uint32_t n, std::uint32_t ucode,
                                           std::uint32_t dl_address)
{
  // Any tracer left from an earlier task is dropped first.
  m_tracer.reset();
  const HostOptions& o = g_host_options;
  // A summary is printed for the first dl_log tasks and for every dl_every-th task.
  const bool summary =
      (o.dl_log > 0 && n < std::uint32_t(o.dl_log)) || (o.dl_every >= 1 && n % std::uint32_t(o.dl_every) == 0);
  const bool stats = o.control && ctl::dl_stats_armed();
  bool from_channel = false;
  const bool dump = should_trace(n, from_channel);
  ctl::CaptureRequests& requests = ctl::capture_requests();
  const std::int32_t channel_start = requests.trace_start.load();
  // A channel start of -1 defers to the options. A start of 100 with count 3 traces tasks 100 to
  // 102, and a start of -2 traces only the tasks being dumped.
  const std::int64_t start = channel_start != -1 ? channel_start : o.dl_trace;
  const std::int64_t count = channel_start != -1 ? requests.trace_count.load() : o.dl_trace_count;
  const bool in_window = start >= 0 && n >= start && n < start + count;
  const bool trace = in_window || (start == -2 && dump);
  // With nothing to print, count or dump, the walk gets no visitor.
  if (!in_window && !summary && !dump && !stats)
    return nullptr;

  m_tracer = std::make_unique<Tracer>(rdram, dl_address, n, trace, dump);
  m_ucode = ucode;
  // The texture list goes only to summaries asked for by option, while trace windows and dumps
  // also print the summary line.
  m_summary = in_window || summary || dump;
  m_stats = stats;
  m_list_textures = summary;
  m_dump_folder.clear();
  if (dump)
    m_dump_folder = from_channel ? requests.dump_folder : platform::path_to_utf8(o.dump_dir);
  return this;
}

bool TaskTracer::visit(const gfx::DisplayListWalk& walk)
{
  m_tracer->visit(walk);
  // Always true, so the walk never stops early because of tracing.
  return true;
}

// Requires a tracer made by begin. The walk is ended before the summary, dumps come after it, and
// the tracer is then freed.
void TaskTracer::finish(gfx::DisplayListWalk::Stop stop)
{
  m_tracer->end_walk(stop);
  m_tracer->finish(m_ucode, m_summary, m_stats, m_list_textures);
  if (!m_dump_folder.empty())
    m_tracer->write_dumps(m_dump_folder);
  m_tracer.reset();
}

void trace_task(std::uint8_t* rdram, std::uint32_t n, std::uint32_t ucode, std::uint32_t dl_address)
{
  TaskTracer tracer;
  // The visitor list holds only this task's tracer, possibly null.
  gfx::walk_display_list(rdram, dl_address, {tracer.begin(rdram, n, ucode, dl_address)});
}

// Uses the FNV-1a offset basis and prime, applied per 32-bit word. The start is rounded down to a
// word and the end is clamped to rdram_size, so address 6 with count 4 hashes the words at 4 and
// 8.
std::uint32_t hash_rdram_words(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t count)
{
  std::uint32_t h = 0x811C9DC5u;
  const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t(address) + count, gbi::rdram_size);
  for (std::uint64_t i = address / 4; 4 * i < end; ++i)
  {
    std::uint32_t word;
    std::memcpy(&word, rdram + 4 * i, sizeof(word));
    h = (h ^ word) * 16777619u;
  }
  return h;
}

// Sixteen signed whole parts are followed, 32 bytes later, by sixteen unsigned fractions; whole -1
// with fraction 0x8000 gives -0.5.
void read_n64_matrix(const std::uint8_t* rdram, std::uint32_t address, float out[16])
{
  for (std::uint32_t j = 0; j < 16; ++j)
  {
    const std::int16_t whole = std::int16_t(half_at(rdram, address + 2 * j));
    const std::uint16_t fraction = half_at(rdram, address + 32 + 2 * j);
    out[j] = float(whole) + float(fraction) / 65536.0f;
  }
}

// Row-major product a × b. out is written while a and b are read, so it needs its own buffer.
void multiply_matrices(const float a[16], const float b[16], float out[16])
{
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
    {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k)
        sum += a[4 * i + k] * b[4 * k + j];
      out[4 * i + j] = sum;
    }
}

std::uint32_t rgba5551_to_rgba8(std::uint16_t value)
{
  // Spreads 5 bits over 0 to 255: 31 gives 255 and 16 gives 131. Bit 0 gives full or zero alpha.
  auto expand = [](std::uint32_t v) { return v * 255 / 31; };
  return pack(expand((value >> 11) & 31), expand((value >> 6) & 31), expand((value >> 1) & 31),
              (value & 1) != 0 ? 255 : 0);
}

std::uint32_t fetch_texel(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t format, std::uint32_t size,
                          std::uint32_t index, std::uint32_t palette, bool palette_ia, std::uint32_t row_xor)
{
  // Palette entries are 16-bit, read as IA16 or RGBA5551 depending on palette_ia.
  auto palette_entry = [&](std::uint32_t i)
  {
    const std::uint16_t entry = half_at(rdram, palette + 2 * i);
    return palette_ia ? ia16(entry) : rgba5551_to_rgba8(entry);
  };
  switch (size)
  {
  // For 32-bit texels, the word's bytes from highest to lowest become red, green, blue and alpha.
  case 3:
  {
    const std::uint32_t word = word_at(rdram, (address + 4 * index) ^ row_xor);
    return pack(word >> 24, (word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF);
  }
  case 2:
  {
    const std::uint16_t value = half_at(rdram, (address + 2 * index) ^ row_xor);
    return format == 3 ? ia16(value) : rgba5551_to_rgba8(value);
  }
  case 1:
  {
    const std::uint8_t value = byte_at(rdram, (address + index) ^ row_xor);
    // 8-bit IA splits into 4-bit intensity and alpha scaled by 17 (15 gives 255). 8-bit CI indexes
    // the palette, and any other format repeats the byte in all channels.
    if (format == 3)
      return pack((value >> 4) * 17, (value >> 4) * 17, (value >> 4) * 17, (value & 15) * 17);
    if (format == 2)
      return palette_entry(value);
    return pack(value, value, value, value);
  }
  default:
  {
    const std::uint8_t value = byte_at(rdram, (address + index / 2) ^ row_xor);
    // An even index takes the high nibble and an odd index the low one.
    const std::uint32_t nibble = (index & 1) == 0 ? value >> 4 : value & 15;
    if (format == 3)
    {
      // 4-bit IA holds 3 bits of intensity (7 gives 255) and 1 bit of alpha.
      const std::uint32_t i = (nibble >> 1) * 255 / 7;
      return pack(i, i, i, (nibble & 1) != 0 ? 255 : 0);
    }
    if (format == 2)
      return palette_entry(nibble);
    return pack(nibble * 17, nibble * 17, nibble * 17, nibble * 17);
  }
  }
}

const char* format_name(std::uint32_t format)
{
  constexpr const char* names[8] = {"RGBA", "YUV", "CI", "IA", "I", "?5", "?6", "?7"};
  // Only the low three bits choose the name, so any value maps to an entry.
  return names[format & 7];
}

} // namespace vesk::dltrace
