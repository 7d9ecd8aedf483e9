/*
 * Sets finished on each interpolation slot while holding interpolationMutex, and notifies waiters
 * only after that lock is dropped.
 */
#include "kiln/render/SharedQueueResources.h"

namespace Kiln
{
void SharedQueueResources::finishInterpolationSlots()
{
  {
    std::lock_guard lock(interpolationMutex);
    for (InterpolationSlot& slot : interpolationSlots)
    {
      slot.finished = true;
    }
  }
  interpolationChanged.notify_all();
}
} // namespace Kiln
