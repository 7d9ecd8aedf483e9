// What the inspector's editors need of the application: its configurations and their pushes to the render queues.
#pragma once

#include "kiln/base/EmulatorConfiguration.h"
#include "kiln/base/UserConfiguration.h"

namespace Kiln
{
class InspectorHost
{
public:
  virtual UserConfiguration& getUserConfig() = 0;
  virtual EmulatorConfiguration& getEmulatorConfig() = 0;
  virtual EnhancementConfiguration& getEnhancementConfig() = 0;
  virtual void updateUserConfig(bool discardFramebuffers) = 0;
  virtual void updateEmulatorConfig() = 0;
  virtual void updateEnhancementConfig() = 0;
  // The sample count changed: the graphics thread remakes what depends on it before its next task or screen update.
  virtual void requestMultisamplingUpdate() = 0;

protected:
  ~InspectorHost() = default;
};
} // namespace Kiln
