#include "xrt/rdram.h"

#include "common/platform.h"
#include "xrt/rdram_reservation.h"

namespace xrt
{

RdramReservation::~RdramReservation()
{
  release();
}

bool RdramReservation::reserve()
{
  void* base = vesk::platform::reserve_memory(rdram_reserved_size);
  if (base == nullptr)
  {
    return false;
  }
  if (!vesk::platform::commit_memory(base, rdram_writable_size))
  {
    vesk::platform::release_memory(base, rdram_reserved_size);
    return false;
  }
  m_base = static_cast<std::uint8_t*>(base);
  return true;
}

bool RdramReservation::release()
{
  if (m_base == nullptr)
  {
    return true;
  }
  const bool released = vesk::platform::release_memory(m_base, rdram_reserved_size);
  m_base = nullptr;
  return released;
}

} // namespace xrt
