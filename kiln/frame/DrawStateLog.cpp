#include "kiln/frame/DrawStateLog.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <tuple>

namespace Kiln::DrawStateLog
{
namespace
{
std::mutex s_mutex;
std::set<std::tuple<uint64_t, uint32_t, uint32_t, uint32_t>> s_seen;
} // namespace

bool enabled()
{
  static const bool on = std::getenv("KILN_LOG_DRAW_STATES") != nullptr;
  return on;
}

void note(uint64_t frameNumber, uint64_t shaderHash, uint32_t uberSlot, easel::RenderFormat format, uint32_t samples)
{
  if (frameNumber >= s_frames)
  {
    return;
  }
  {
    std::lock_guard lock(s_mutex);
    if (!s_seen.emplace(shaderHash, shaderHash != 0 ? 0 : uberSlot, uint32_t(format), samples).second)
    {
      return;
    }
  }
  if (shaderHash != 0)
  {
    std::fprintf(stderr, "[kiln] draw state frame=%llu pipeline=shader:%016llx format=%u samples=%u\n",
                 static_cast<unsigned long long>(frameNumber), static_cast<unsigned long long>(shaderHash),
                 uint32_t(format), samples);
  }
  else
  {
    std::fprintf(stderr, "[kiln] draw state frame=%llu pipeline=uber:%u format=%u samples=%u\n",
                 static_cast<unsigned long long>(frameNumber), uberSlot, uint32_t(format), samples);
  }
}
} // namespace Kiln::DrawStateLog
