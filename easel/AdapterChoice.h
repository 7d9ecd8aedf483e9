#pragma once

#include <cstdint>
#include <string>

namespace easel
{

// Adapters with the remote (1) or software (2) flag are never used.
constexpr bool AdapterIsUsable(uint32_t adapterFlags)
{
  return (adapterFlags & 0x3u) == 0;
}

// Picks one adapter among those that gave a device, offered in enumeration order: the one whose name equals the
// preferred name (enumeration stops there), else the one with the most dedicated video memory, the earliest
// among equals.
class AdapterChoice
{
public:
  explicit AdapterChoice(std::string preferredName) : m_preferredName(std::move(preferredName)) {}

  // True when this adapter replaces the one taken so far.
  bool offer(const std::string& name, uint64_t dedicatedVideoMemory);

  // The preferred adapter was taken: offer no more.
  bool finished() const { return m_finished; }
  bool hasChoice() const { return m_hasChoice; }

private:
  std::string m_preferredName;
  uint64_t m_takenMemory = 0;
  bool m_hasChoice = false;
  bool m_finished = false;
};

} // namespace easel
