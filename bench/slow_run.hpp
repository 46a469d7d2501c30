// One run of the slow harness: a program from a shell line in a pty whose reader plays a slow terminal, directly or
// through ssh and the throttling proxy, and what the run showed.
#pragma once

#include "slow_link.hpp"
#include "vt_terminal.hpp"

#include <string>
#include <vector>

namespace bench::slow {

struct link_case {
    double rate = 0;     // bytes a second to the terminal; 0: as fast as it reads
    double one_way = 0;  // seconds, each way
    bench::answering answering{};
    bool open_wire = false;  // over ssh: a proxy that bounds nothing on the wire
};

struct result {
    bool typed = false;  // the key was typed: the shell had not come back before its moment
    bool ended_by_itself = false;
    double key_to_banner = -1;  // seconds; -1: never within the time-out
    double key_to_exit = -1;
    long long bytes_after_key = 0;
    bool screen_right = false;
    bool shell_reported = false;  // the shell's report came whole
    std::string shell_got;        // what the shell read after the program
    double first_full = -1;       // seconds from the program's start; -1: not while the frames were drawn
    double frames_until = 0;      // seconds from the program's start: as long as the frames could show it
};

// The shell's line around the program, as sh runs it: a mark, then a line typed at the terminal starts the
// program, stamped with the time; after it, at once, a mark with its status, then the time of its end and what the
// terminal sends for 1.5 s, read raw and shown in hex so that no byte of it acts on the terminal.
std::string shell_line(const std::string& program);

// One run: argv (the shell line, or ssh running it) in a pty; the terminal reads at `pty_rate`, and the link's
// delay is the pty's or, over ssh, the proxy's (`through`). The key after `before_key` seconds from the program's
// start.
result run(const std::vector<std::string>& argv, const link_case& link, double pty_rate, proxy* through,
           double before_key, double timeout);

}  // namespace bench::slow
