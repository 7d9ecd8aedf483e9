/*
 * Ends both interpolation slots and notifies after releasing the lock, so woken waiters can take
 * it at once.
 */
#include "kiln/frame/SharedQueueResources.h"

namespace Kiln
{
void SharedQueueResources::finishInterpolationSlots()
{
  {
    std::lock_guard lock(interpolationMutex);
    for (SharedQueueResources::InterpolationSlot& slot : interpolationSlots)
    {
      slot.finished = true;
    }
  }
  interpolationChanged.notify_all();
}
} // namespace Kiln
