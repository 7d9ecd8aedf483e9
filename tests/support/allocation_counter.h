// Counts heap allocations: a test binary that lists allocation_counter.cpp among its sources has its global
// allocation functions replaced by counting ones.
#pragma once

#include <cstdint>

namespace vesk::test
{

// Starts counting, from zero, the allocations for which counted() holds on the allocating thread (every one when it
// is null). counted() may not allocate.
void start_counting_allocations(bool (*counted)() = nullptr);
// Stops counting and returns the count.
std::uint64_t stop_counting_allocations();

} // namespace vesk::test
