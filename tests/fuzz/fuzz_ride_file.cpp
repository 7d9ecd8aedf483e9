// libFuzzer harness: ride files through the reader (line splitting, headers of every version, read lines);
// an accepted file must hold 1 to 1,000,000 reads within their ranges and write back to the same reads.
#include "host/harness/ride_file.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const vesk::ride::LoadedRide ride = vesk::ride::read_ride_text(text);
  if (!ride.accepted)
    return 0;
  if (ride.reads.empty() || ride.reads.size() > vesk::ride::s_max_reads)
    std::abort();
  for (const vesk::ride::Read& read : ride.reads)
  {
    if (!std::isfinite(read.stick_x) || !std::isfinite(read.stick_y) || std::fabs(read.stick_x) > 1.0f ||
        std::fabs(read.stick_y) > 1.0f || read.result > 1)
      std::abort();
  }
  char* written = nullptr;
  std::size_t length = 0;
  std::FILE* file = open_memstream(&written, &length);
  if (!file)
    return 0;
  vesk::ride::write_ride(file, ride.reads, ride.start_is_run);
  std::fclose(file);
  const vesk::ride::LoadedRide back = vesk::ride::read_ride_text(std::string_view(written, length));
  std::free(written);
  if (!back.accepted || back.reads.size() != ride.reads.size() || back.start_is_run != ride.start_is_run)
    std::abort();
  for (std::size_t i = 0; i < ride.reads.size(); ++i)
  {
    const vesk::ride::Read& a = ride.reads[i];
    const vesk::ride::Read& b = back.reads[i];
    if (a.buttons != b.buttons || a.result != b.result || std::signbit(a.stick_x) != std::signbit(b.stick_x) ||
        a.stick_x != b.stick_x || a.stick_y != b.stick_y)
      std::abort();
  }
  return 0;
}
