// The audio and performance lines printed once a second with --verbose or --control.
#pragma once

namespace vesk::stats
{

// Prints the block's audio and performance lines for run time t (seconds); nothing when t did not advance.
void print_periodic(double t);
// Back to the start state (tests).
void reset();

} // namespace vesk::stats
