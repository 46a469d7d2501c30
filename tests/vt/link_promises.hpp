// What a user of any link and terminal is promised, checked against a simulated run: only the keys the saver did not
// read reach the shell, the run ends only on a key or a signal, the final screen is the banner, key to banner within
// the link's own time, a bounded wait at the end, frames that never freeze for long, little in flight, and signals
// that act at once.
#pragma once

#include "link_sim.hpp"

#include <string>

namespace link_promises {

// The promises the run broke, one line each; empty when it kept them all.
std::string broken(const link_sim::link_case& c, const link_sim::run_result& r);

// How long a run of the case needs in virtual time, and how long the shell reads after it.
double run_limit(const link_sim::link_case& c);
double shell_time(const link_sim::link_case& c);

// Bytes shown with their control characters escaped.
std::string shown(const std::string& bytes);

}  // namespace link_promises
