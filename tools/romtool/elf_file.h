// A reader for the 32-bit big-endian MIPS ELF files that the test cartridge's build links: sections,
// symbols and REL relocations.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vesk::romtool
{

struct ElfSection
{
  std::string name;
  uint32_t type = 0;
  uint32_t flags = 0;
  uint32_t addr = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t link = 0;
  uint32_t info = 0;
};

struct ElfSymbol
{
  std::string name;
  uint32_t value = 0;
  uint32_t size = 0;
  uint8_t type = 0; // STT_*
  uint8_t bind = 0; // STB_*
  uint16_t section = 0;
};

struct ElfReloc
{
  uint32_t offset = 0; // address of the site (linked address)
  uint32_t type = 0;   // R_MIPS_*
  uint32_t symbol = 0; // index into symbols()
};

constexpr uint32_t kShtProgbits = 1;
constexpr uint32_t kShtNobits = 8;
constexpr uint32_t kShtRel = 9;
constexpr uint32_t kShfAlloc = 2;
constexpr uint8_t kSttObject = 1;
constexpr uint8_t kSttFunc = 2;
constexpr uint8_t kSttSection = 3;
constexpr uint16_t kShnUndef = 0;
constexpr uint16_t kShnAbs = 0xFFF1;
constexpr uint32_t kRMips32 = 2;
constexpr uint32_t kRMips26 = 4;
constexpr uint32_t kRMipsHi16 = 5;
constexpr uint32_t kRMipsLo16 = 6;

class ElfFile
{
public:
  // False with the reason in error when the file is not a 32-bit big-endian MIPS ELF.
  bool load(const std::filesystem::path& path, std::string& error);

  const std::vector<ElfSection>& sections() const { return m_sections; }
  const std::vector<ElfSymbol>& symbols() const { return m_symbols; }
  // Relocations of every REL section that applies to an allocated section, in file order.
  const std::vector<ElfReloc>& relocations() const { return m_relocs; }

  const ElfSymbol* find_symbol(std::string_view name) const;
  // Bytes of the allocated sections that cover [start, end), zeros where no section has contents.
  std::vector<uint8_t> image(uint32_t start, uint32_t end) const;
  // The file bytes of one section (empty for NOBITS).
  std::span<const uint8_t> contents(const ElfSection& section) const;

private:
  std::vector<uint8_t> m_bytes;
  std::vector<ElfSection> m_sections;
  std::vector<ElfSymbol> m_symbols;
  std::vector<ElfReloc> m_relocs;
};

} // namespace vesk::romtool
