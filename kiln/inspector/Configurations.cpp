/*
 * Copies the configurations into the render queues' shared resources under their mutex, and does
 * nothing while no queues have been given.
 */
#include "kiln/inspector/Configurations.h"

#include "kiln/frame/SharedQueueResources.h"

namespace Kiln
{
void Configurations::pushUser(bool discardFramebuffers)
{
  if (m_shared == nullptr)
  {
    return;
  }
  std::lock_guard lock(m_shared->mutex);
  m_shared->userConfig = user;
  m_shared->userConfigChanged = true;
  // The workload thread takes the discard with the next workload: one asked for since stays asked for.
  m_shared->discardFramebuffersOnChange = m_shared->discardFramebuffersOnChange || discardFramebuffers;
  // Each push marks the user configuration as changed and not yet applied, even when an earlier
  // push is still waiting.
  m_shared->userConfigApplied = false;
}

void Configurations::pushEmulator()
{
  if (m_shared != nullptr)
  {
    std::lock_guard lock(m_shared->mutex);
    m_shared->emulatorConfig = emulator;
  }
}

void Configurations::pushEnhancement()
{
  if (m_shared != nullptr)
  {
    std::lock_guard lock(m_shared->mutex);
    m_shared->enhancementConfig = enhancement;
  }
}

void Configurations::commitUser(uint32_t sampleCountBefore, bool discardFramebuffers)
{
  if (m_shared == nullptr)
  {
    return;
  }
  // Validation comes first, so the queues only receive a validated configuration, and a sample
  // count that validation changed also counts as a change.
  user.validate();
  pushUser(discardFramebuffers);
  if (user.msaaSampleCount() != sampleCountBefore)
  {
    // Only set here and only cleared by takeMultisamplingRequest, so several commits before one
    // take leave a single request.
    m_multisamplingRequested = true;
  }
}
} // namespace Kiln
