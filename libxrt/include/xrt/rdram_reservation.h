// The address-space reservation that holds game memory (xrt/rdram.h says how game addresses map into it).
#pragma once

#include <cstdint>
#include <string>

namespace xrt
{

// The 4 GiB reservation with its first 512 MiB read-write; released on destruction.
class RdramReservation
{
public:
  RdramReservation() = default;
  RdramReservation(const RdramReservation&) = delete;
  RdramReservation& operator=(const RdramReservation&) = delete;
  ~RdramReservation();

  // False (and nothing kept) when the reservation or the commit failed; refused (when given) then says which, with
  // the likely cause: "The game's memory is 4 GiB of address space with 512 MiB of it writable, and the system refused
  // the 4 GiB; a limit on the program's memory (such as ulimit -v) must leave room for that."
  bool reserve(std::string* refused = nullptr);
  // False when the system refused to release it.
  bool release();

  std::uint8_t* base() const { return m_base; }

private:
  std::uint8_t* m_base = nullptr;
};

} // namespace xrt
