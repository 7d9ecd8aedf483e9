#include "kiln/frame/DrawStateLog.h"

#include "common/file_replace.h"
#include "common/platform.h"
#include "common/refusals.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

namespace Kiln::DrawStateLog
{
namespace
{
struct Log
{
  // Guards every field below; written wakes the waiters when the writer thread is done.
  std::mutex mutex;
  std::condition_variable written;
  std::set<std::tuple<uint64_t, uint32_t, uint32_t, uint32_t>> seen;
  std::filesystem::path listPath;
  std::vector<DrawState> listed;
  // Bumped for each change of the list; the writer thread writes until it has written the latest.
  uint64_t version = 0;
  uint64_t writtenVersion = 0;
  bool writing = false;
  // A write that failed is said once a run: the next ones fail the same way.
  bool failureSaid = false;
};

Log& log()
{
  // Never destroyed: a writer may still run when the process ends.
  static Log* s_log = new Log;
  return *s_log;
}

// Off the workload thread: the file is replaced whole (flushed to the disk) each time the list grew.
void writeLatest()
{
  Log& l = log();
  std::unique_lock lock(l.mutex);
  while (l.writtenVersion != l.version)
  {
    const uint64_t version = l.version;
    const std::filesystem::path path = l.listPath;
    std::string text;
    for (const DrawState& state : l.listed)
    {
      text += formatDrawState(state) + "\n";
    }
    lock.unlock();
    const vesk::ReplaceResult result = vesk::replace_file(path, text);
    lock.lock();
    if (!result && !l.failureSaid)
    {
      l.failureSaid = true;
      std::fprintf(stderr, "[kiln] cannot write the draw-state list %s: %s\n",
                   vesk::platform::path_to_utf8(path).c_str(), result.message.c_str());
    }
    l.writtenVersion = version;
  }
  l.writing = false;
  l.written.notify_all();
}

void remember(const DrawState& state)
{
  Log& l = log();
  std::lock_guard lock(l.mutex);
  if (l.listPath.empty() || std::find(l.listed.begin(), l.listed.end(), state) != l.listed.end())
  {
    return;
  }
  l.listed.push_back(state);
  l.version++;
  if (!l.writing)
  {
    // Without a writer thread the list waits for the next state.
    std::error_code refused;
    std::thread writer = vesk::try_start_thread(refused, writeLatest);
    l.writing = writer.joinable();
    if (l.writing)
    {
      writer.detach();
    }
  }
}

} // namespace

bool enabled()
{
  static const bool on = std::getenv("KILN_LOG_DRAW_STATES") != nullptr;
  return on;
}

void setDataFolder(const std::filesystem::path& folder)
{
  flush();
  Log& l = log();
  std::lock_guard lock(l.mutex);
  l.listPath = folder.empty() ? std::filesystem::path() : folder / ListFileName;
  l.listed = folder.empty() ? std::vector<DrawState>() : readDrawStateList(l.listPath);
}

void flush()
{
  Log& l = log();
  std::unique_lock lock(l.mutex);
  l.written.wait(lock, [&] { return !l.writing; });
}

void note(uint64_t frameNumber, const ShaderDescription* specialised, uint32_t uberSlot, easel::RenderFormat format,
          uint32_t samples)
{
  const uint64_t hash = specialised != nullptr ? specialised->hash() : 0;
  {
    Log& l = log();
    std::lock_guard lock(l.mutex);
    // insert, not emplace: a state already seen must not allocate (this runs for every draw).
    const auto key = std::make_tuple(hash, specialised != nullptr ? 0 : uberSlot, uint32_t(format), samples);
    if (!l.seen.insert(key).second)
    {
      return;
    }
  }
  if (format == easel::RenderFormat::R8G8B8A8_UNORM || format == easel::RenderFormat::R16G16B16A16_UNORM)
  {
    DrawState state;
    state.kind = specialised != nullptr ? DrawStateKind::Specialised : DrawStateKind::Ubershader;
    state.uberSlot = specialised != nullptr ? 0 : uberSlot;
    state.description = specialised != nullptr ? *specialised : ShaderDescription{};
    state.highColor = format == easel::RenderFormat::R16G16B16A16_UNORM;
    state.sampleCount = std::max(samples, 1u);
    remember(state);
    // The fixed pipelines draw beside every kind of target the raster pipelines draw into.
    DrawState library;
    library.kind = DrawStateKind::Library;
    library.highColor = state.highColor;
    library.sampleCount = state.sampleCount;
    remember(library);
  }
  if (!enabled() || frameNumber >= s_frames)
  {
    return;
  }
  if (specialised != nullptr)
  {
    std::fprintf(stderr, "[kiln] draw state frame=%llu pipeline=shader:%016llx format=%u samples=%u\n",
                 static_cast<unsigned long long>(frameNumber), static_cast<unsigned long long>(hash), uint32_t(format),
                 samples);
  }
  else
  {
    std::fprintf(stderr, "[kiln] draw state frame=%llu pipeline=uber:%u format=%u samples=%u\n",
                 static_cast<unsigned long long>(frameNumber), uberSlot, uint32_t(format), samples);
  }
}
} // namespace Kiln::DrawStateLog
