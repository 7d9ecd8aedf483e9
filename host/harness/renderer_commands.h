// The command channel's renderer dispatcher.
#pragma once

#include <istream>
#include <memory>
#include <string>

namespace vesk::hfr
{
struct State;
}
namespace vesk::ids
{
struct State;
}
namespace vesk::fog
{
struct Statistics;
}
namespace vesk::hud
{
struct Statistics;
}

namespace vesk::ctl
{

// The interpolation state the words "projids", "vpsplit" and "hfrcam" read and switch, from the renderer's
// set-up until it shuts down (null). Without it they switch the command line's settings and read zeros; handing
// a state in gives it the switches as they stand, taking it back keeps them.
void set_interpolation_state(hfr::State* state);
// The same for the interpolation ids' state and the words "ids", "idsscan", "idsstat", "idsdump" and "idscalls";
// without it they act on a state made from the command line's settings and keep what they switched of them.
void set_ids_state(std::shared_ptr<ids::State> state);
// The fog pass's statistics, likewise; the reply of the word "fog" shows them, or zeros without them.
void set_fog_statistics(std::shared_ptr<const fog::Statistics> statistics);
std::string fog_stats_line();
// The HUD placement's counters, likewise, for the words "hud" and "split".
void set_hud_statistics(std::shared_ptr<const hud::Statistics> statistics);

// Offered every word the channel's own commands and the draw-distance handler leave: kilnfb, dltrace,
// pcapfence, overlay and pcap, then the interpolation ids, the frame-time recorder and the latency probe; true when one
// took the word.
bool dispatch_renderer(const std::string& word, std::istream& args);

} // namespace vesk::ctl
