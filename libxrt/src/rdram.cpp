/*
 * Reserves the game's address space and makes only its first part writable. An RdramReservation
 * holds the base, and its destructor gives the space back. When reserve fails, it can fill in a
 * text saying what the system refused.
 */
#include "xrt/rdram.h"

#include "common/platform.h"
#include "xrt/rdram_reservation.h"

namespace xrt
{

RdramReservation::~RdramReservation()
{
  release();
}

namespace
{

std::string refusal(const std::string& what)
{
  // Sizes are shifted down to whole GiB and MiB and truncated, so a 1.5 GiB size would show as 1.
  return "The game's memory is " + std::to_string(rdram_reserved_size >> 30) + " GiB of address space with " +
         std::to_string(rdram_writable_size >> 20) + " MiB of it writable, and " + what +
         "; a limit on the program's memory (such as ulimit -v) must leave room for that.";
}

} // namespace

bool RdramReservation::reserve(std::string* refused)
{
  void* base = vesk::platform::reserve_memory(rdram_reserved_size);
  if (base == nullptr)
  {
    if (refused)
    {
      *refused = refusal("the system refused the " + std::to_string(rdram_reserved_size >> 30) + " GiB");
    }
    return false;
  }
  if (!vesk::platform::commit_memory(base, rdram_writable_size))
  {
    // The reservation is given back before failing, so a refused commit leaves nothing reserved.
    vesk::platform::release_memory(base, rdram_reserved_size);
    if (refused)
    {
      *refused =
          refusal("the system refused to make the " + std::to_string(rdram_writable_size >> 20) + " MiB writable");
    }
    return false;
  }
  // m_base is set only once both steps have succeeded.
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
  // Cleared even when the release fails, so a second call or the destructor returns true without
  // releasing again.
  m_base = nullptr;
  return released;
}

} // namespace xrt
