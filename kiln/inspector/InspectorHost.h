// What the inspector's editors need of the application: its configurations, their pushes to the render queues, and
// the inspector while it is open.
#pragma once

#include "kiln/base/EmulatorConfiguration.h"
#include "kiln/base/UserConfiguration.h"

#include <memory>

namespace Kiln
{
class Inspector;

class InspectorHost
{
public:
  virtual UserConfiguration& getUserConfig() = 0;
  virtual EmulatorConfiguration& getEmulatorConfig() = 0;
  virtual EnhancementConfiguration& getEnhancementConfig() = 0;
  virtual void updateUserConfig(bool discardFramebuffers) = 0;
  virtual void updateEmulatorConfig() = 0;
  virtual void updateEnhancementConfig() = 0;
  virtual void updateMultisampling() = 0;
  // The open inspector, null while it is closed; the editor's frame holds it.
  virtual std::shared_ptr<Inspector> openInspector() = 0;

protected:
  ~InspectorHost() = default;
};
} // namespace Kiln
