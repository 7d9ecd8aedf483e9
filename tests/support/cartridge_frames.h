#pragma once

// The test cartridge's game frames, built by its own MIPS code on the test CPU model: boot images in RDRAM, the
// graphics set-up once, then World_Frame and Gfx_Frame per frame. Each frame's display list is left in RDRAM.
#include "tests/testcart/mips_cpu.h"
#include "tools/romtool/cart_layout.h"
#include "tools/romtool/elf_file.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vesk::test
{
class CartridgeFrames
{
public:
  // Loads the cartridge's ELF; false with the reason in error when it cannot be read.
  bool load(const std::filesystem::path& elfPath, std::string& error)
  {
    using namespace vesk::romtool;
    if (!m_elf.load(elfPath, error))
    {
      return false;
    }
    rdram.assign(testcart::kRdramSize, 0);
    const std::vector<uint8_t> boot = m_elf.image(kBootRam, kBootRam + kBootSize);
    const std::vector<uint8_t> main = m_elf.image(kMainRam, kMainRam + kMainSize);
    std::copy(boot.begin(), boot.end(), rdram.begin() + (kBootRam - 0x80000000));
    std::copy(main.begin(), main.end(), rdram.begin() + (kMainRam - 0x80000000));
    rdram[0x318 + 1] = 0x80; // osMemSize = 8 MiB
    m_cpu = std::make_unique<testcart::Cpu>(rdram, m_noRom);
    return true;
  }

  // The value of a symbol; 0 (and a message in error) when the cartridge has none of that name.
  uint32_t symbol(const char* name)
  {
    const vesk::romtool::ElfSymbol* sym = m_elf.find_symbol(name);
    if (sym == nullptr)
    {
      error = std::string("no symbol ") + name;
      return 0;
    }
    return sym->value;
  }

  // Runs a function of the cartridge to its return; false with the reason in error when it faults.
  bool call(const char* name)
  {
    m_cpu->reg[4] = 0;
    m_cpu->reg[29] = 0x80300000;
    m_cpu->reg[31] = testcart::kReturnSentinel;
    const uint32_t entry = symbol(name);
    if (entry == 0 || !m_cpu->run(entry, 20'000'000))
    {
      error = std::string(name) + ": " + (entry == 0 ? error : m_cpu->fault);
      return false;
    }
    return true;
  }

  // The graphics set-up of a started course.
  bool start() { return call("Gfx_Init") && call("World_Init") && call("Gfx_SetupCourse"); }

  // Builds game frame number frame and returns the physical address of its display list (0 on a fault).
  uint32_t frame(uint32_t number)
  {
    const uint32_t game = symbol("g_game") & 0x7FFFFF;
    for (uint32_t i = 0; i < 4; i++)
    {
      rdram[game + i] = uint8_t(number >> (24 - 8 * i)); // g_game.frame
    }
    if (!call("World_Frame") || !call("Gfx_Frame"))
    {
      return 0;
    }
    const uint32_t dlFrame = m_cpu->load32(symbol("gDlFrame"));
    return m_cpu->load32(symbol("gDlBufs") + 4 * (dlFrame & 1)) & 0x7FFFFF;
  }

  // Builds front-end frame number frame: two graphics tasks, whose display lists are left at the physical addresses
  // frontEndList() and backgroundList(); false on a fault.
  bool frontEndFrame(uint32_t number)
  {
    const uint32_t game = symbol("g_game") & 0x7FFFFF;
    for (uint32_t i = 0; i < 4; i++)
    {
      rdram[game + i] = uint8_t(number >> (24 - 8 * i)); // g_game.frame
    }
    return call("Gfx_FrontEndFrame");
  }
  uint32_t frontEndList() { return symbol("gFrontEndDl") & 0x7FFFFF; }
  uint32_t backgroundList() { return symbol("gBackgroundDl") & 0x7FFFFF; }

  // The renderer reads RDRAM with 32-bit words in host order; the CPU model keeps the N64's byte order.
  void copyToHostWords(uint8_t* host) const
  {
    for (size_t i = 0; i < rdram.size(); i += 4)
    {
      host[i] = rdram[i + 3];
      host[i + 1] = rdram[i + 2];
      host[i + 2] = rdram[i + 1];
      host[i + 3] = rdram[i];
    }
  }

  // What the renderer wrote into the host image (frames rendered to RAM) goes back to the CPU model, as one memory
  // would hold it.
  void copyFromHostWords(const uint8_t* host)
  {
    for (size_t i = 0; i < rdram.size(); i += 4)
    {
      rdram[i] = host[i + 3];
      rdram[i + 1] = host[i + 2];
      rdram[i + 2] = host[i + 1];
      rdram[i + 3] = host[i];
    }
  }

  std::vector<uint8_t> rdram;
  std::string error;

private:
  vesk::romtool::ElfFile m_elf;
  std::vector<uint8_t> m_noRom;
  std::unique_ptr<testcart::Cpu> m_cpu;
};
} // namespace vesk::test
