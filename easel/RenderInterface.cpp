#include "easel/RenderInterface.h"

namespace easel
{

#if !defined(_WIN32)
// Direct3D 12 exists only on Windows.
std::unique_ptr<RenderInterface> CreateD3D12Interface()
{
  return nullptr;
}
#endif

} // namespace easel
