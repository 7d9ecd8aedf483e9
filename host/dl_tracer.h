// The display-list tracer: reads a graphics task's display list in RDRAM on its own and reports it: a summary
// line, every command, the task's textures, a software rendering of its triangles and rectangles and the 16-bit
// colour image as PNG files. Tasks are chosen by the --dl-* and --dump-* options and the command channel.
#pragma once

#include "host/gfx/passes/dl_walk.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vesk::dltrace
{

class Tracer;

// The tracer as a pass of the task's walk (Gfx Thread, for every graphics task before Kiln reads the list); never
// writes RDRAM. It reports when the walk ends.
class TaskTracer final : public gfx::DisplayListVisitor
{
public:
  TaskTracer();
  ~TaskTracer() override;

  // The pass for task n, or null when the task is neither traced, summarised, dumped nor counted.
  gfx::DisplayListVisitor* begin(std::uint8_t* rdram, std::uint32_t n, std::uint32_t ucode, std::uint32_t dl_address);
  bool visit(const gfx::DisplayListWalk& walk) override;
  void finish(gfx::DisplayListWalk::Stop stop) override;

private:
  std::unique_ptr<Tracer> m_tracer;
  std::uint32_t m_ucode = 0;
  bool m_summary = false;
  bool m_stats = false;
  bool m_list_textures = false;
  std::string m_dump_folder;
};

// The tracer alone over one list.
void trace_task(std::uint8_t* rdram, std::uint32_t n, std::uint32_t ucode, std::uint32_t dl_address);

// Whether task n is dumped; from_channel is set when the command channel asked for it (and a request is used up).
bool should_trace(std::uint32_t n, bool& from_channel);

// FNV-1a over the 32-bit words from address / 4 while below min(address + count, 8 MiB).
std::uint32_t hash_rdram_words(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t count);
// The N64 fixed-point matrix at an RDRAM address, row-major (m[r][c] at out[4r + c]).
void read_n64_matrix(const std::uint8_t* rdram, std::uint32_t address, float out[16]);
// a x b for row vectors.
void multiply_matrices(const float a[16], const float b[16], float out[16]);
// R, G, B, A bytes in one word (R in the lowest byte).
std::uint32_t rgba5551_to_rgba8(std::uint16_t value);
// One texel as R, G, B, A bytes (R in the lowest byte); row_xor is XORed into the texel's byte address.
std::uint32_t fetch_texel(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t format, std::uint32_t size,
                          std::uint32_t index, std::uint32_t palette, bool palette_ia, std::uint32_t row_xor);
const char* format_name(std::uint32_t format);

} // namespace vesk::dltrace
