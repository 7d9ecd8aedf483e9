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

  // False (and nothing kept) when the reservation or the commit failed; refused (when given) then says which, as in
  // "the system refused the 4 GiB".
  bool reserve(std::string* refused = nullptr);
  // False when the system refused to release it.
  bool release();

  std::uint8_t* base() const { return m_base; }

private:
  std::uint8_t* m_base = nullptr;
};

} // namespace xrt
