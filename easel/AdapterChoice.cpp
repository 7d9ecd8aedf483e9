/*
 * Keeps the running choice: the preferred name always replaces and ends offering; otherwise the
 * first offer or strictly more memory replaces.
 */
#include "easel/AdapterChoice.h"

namespace easel
{

bool AdapterChoice::offer(const std::string& name, uint64_t dedicatedVideoMemory)
{
  if (m_finished)
  {
    return false;
  }
  const bool preferred = name == m_preferredName;
  if (m_hasChoice && dedicatedVideoMemory <= m_takenMemory && !preferred)
  {
    return false;
  }
  m_hasChoice = true;
  m_takenMemory = dedicatedVideoMemory;
  m_finished = preferred;
  return true;
}

} // namespace easel
