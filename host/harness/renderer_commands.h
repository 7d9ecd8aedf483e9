// The command channel's renderer dispatcher.
#pragma once

#include <istream>
#include <string>

namespace vesk::ctl
{

// Offered every word the channel's own commands and the draw-distance handler leave: kilnfb, dltrace,
// pcapfence and pcap, then the interpolation ids, the frame-time recorder and the latency probe; true when one
// took the word.
bool dispatch_renderer(const std::string& word, std::istream& args);

} // namespace vesk::ctl
