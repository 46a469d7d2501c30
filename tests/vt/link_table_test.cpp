// The pacing decisions on simulated links and terminals, in virtual time: one table of links (rates, one-way
// delays, ssh's queue), terminals (late, doubled, mute, stalled, other forms, answers split in two) and keys, each
// run against what a user of a far or odd link expects; and the schedules that once broke a promise.
#include "link_promises.hpp"
#include "link_sim.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {
using link_sim::link_case;
using link_sim::run_result;
using link_sim::terminal_kind;

std::vector<link_case> links() {
    std::vector<link_case> cases{
        // Near links, fast and slow, on a pty and behind ssh.
        {"local and fast", 0, 0},
        {"a multiplexer's pane", 0, 0.0002},
        {"pty 960 B/s", 960, 0, false, terminal_kind::normal, 0, 0, 9.0},
        {"pty 11.5 kB/s", 11.5e3, 0, false, terminal_kind::normal, 0, 0, 5.0},
        {"pty 100 kB/s", 100e3, 0},
        {"pty 1 MB/s", 1e6, 0},
        {"ssh 11.5 kB/s", 11.5e3, 0.001, true, terminal_kind::normal, 0, 0, 5.0},
        {"ssh 100 kB/s", 100e3, 0.001, true},
        {"ssh 300 kB/s", 300e3, 0.001, true},
        {"ssh 1 MB/s", 1e6, 0.001, true},
        // Far links: round trips from 30 ms to 2 s.
        {"ssh unlimited, 30 ms round trip", 0, 0.015, true},
        {"ssh unlimited, 0.15 s", 0, 0.075, true},
        {"ssh 10 MB/s, 0.1 s", 10e6, 0.05, true},
        {"pty 100 kB/s, 0.3 s", 100e3, 0.15},
        {"pty unlimited, 0.3 s", 0, 0.15},
        {"pty unlimited, 0.52 s", 0, 0.26},
        {"pty 1 MB/s, 1.2 s", 1e6, 0.6, false, terminal_kind::normal, 0, 0, 5.0},
        {"ssh unlimited, 1.2 s", 0, 0.6, true, terminal_kind::normal, 0, 0, 5.0},
        {"ssh 100 kB/s, 0.3 s", 100e3, 0.15, true},
        {"ssh 100 kB/s, 1.2 s", 100e3, 0.6, true, terminal_kind::normal, 0, 0, 6.0},
        {"pty 1 MB/s, 2 s", 1e6, 1.0, false, terminal_kind::normal, 0, 0, 8.0},
        {"a key before the first answer, far", 0, 0.6, false, terminal_kind::normal, 0, 0, 0.2},
        {"a key before the first answer, far and slow", 100e3, 0.3, true, terminal_kind::normal, 0, 0, 0.1},
        // Odd terminals.
        {"answers 700 ms late", 0, 0, false, terminal_kind::late, 0.7},
        {"answers 700 ms late, slow", 20e3, 0, false, terminal_kind::late, 0.7, 0, 6.0},
        {"answers twice", 0, 0, false, terminal_kind::twice},
        {"answers twice, far", 0, 0.3, true, terminal_kind::twice},
        {"answers twice, slow", 20e3, 0, false, terminal_kind::twice, 0, 0, 5.0},
        {"answers only the first request", 0, 0, false, terminal_kind::first_only},
        {"answers only the first request, slow", 20e3, 0, false, terminal_kind::first_only, 0, 0, 5.0},
        {"never answers", 200e3, 0, false, terminal_kind::never},
        {"never answers, slow", 20e3, 0, false, terminal_kind::never, 0, 0, 5.0},
        {"never answers, a key at once", 1e6, 0, false, terminal_kind::never, 0, 0, 0.1},
        {"one answer stalled 3 s", 20e3, 0, false, terminal_kind::stall, 3.0, 3, 9.0},
        {"one answer stalled 3 s, fast", 0, 0, false, terminal_kind::stall, 3.0, 1, 6.0},
        {"8-bit answers", 0, 0, false, terminal_kind::eight_bit},
        {"8-bit answers, slow", 20e3, 0, false, terminal_kind::eight_bit, 0, 0, 5.0},
        {"answers with a reply of another kind", 0, 0, false, terminal_kind::other_reply},
        {"answers with a reply of another kind, slow", 20e3, 0, false, terminal_kind::other_reply, 0, 0, 5.0},
    };
    // Keys that begin like answers, and a paste, on a paced link, a far one and a fast one.
    link_case paced_link{"a key like an answer's start, paced", 11.5e3, 0, false};
    paced_link.key_at = 5.0;
    for (const char* key : {"\x1b", "\x1b[A", "\x1b[15~", "\x1bx", "\x1b[1;5R"}) {
        for (link_case c : {paced_link, link_case{"a key like an answer's start, far", 100e3, 0.15, true},
                            link_case{"a key like an answer's start, fast", 0, 0.05, true}}) {
            c.key = key;
            cases.push_back(c);
        }
    }
    link_case paste{"a paste", 0, 0.05, true};
    paste.key = std::string(300, 'p');
    cases.push_back(paste);
    // Answers split in two at every byte, the parts a moment or about a round trip apart (on the paced link, whose
    // round trip is the probes' own time, 20 ms).
    link_case split_paced{"an answer split in two, paced", 20e3, 0, false};
    split_paced.key_at = 5.0;
    const link_case split_far{"an answer split in two, far", 0, 0.3, true};
    for (std::size_t at = 1; at < 9; ++at) {
        for (const auto& [base, gaps] :
             {std::pair{split_paced, std::pair{0.005, 0.02}}, std::pair{split_far, std::pair{0.005, 0.6}}}) {
            for (const double gap : {gaps.first, gaps.second}) {
                link_case c = base;
                c.split_at = at;
                c.split_gap = gap;
                cases.push_back(c);
            }
        }
    }
    // Answers written in two parts 30 ms apart on an unlimited link near by, the first one too, a narrow terminal
    // and a wide one.
    for (const std::size_t at : {std::size_t{1}, std::size_t{4}}) {
        for (const bool wide : {false, true}) {
            link_case c{"an answer split in two, near", 0, 0};
            c.split_at = at;
            c.split_gap = 0.03;
            c.first_split = true;
            c.wide = wide;
            cases.push_back(c);
        }
    }
    // Links that change during the run: a rate from one moment on (0: stalled), and another from a later one.
    const auto changing = [](const char* name, double rate, double one_way, std::vector<link_sim::rate_change> changes,
                             double key_at) {
        link_case c{name, rate, one_way, true};
        c.changes = std::move(changes);
        c.key_at = key_at;
        return c;
    };
    for (const link_case& c :
         {changing("a fast link that slows down", 1e6, 0.02, {{2.0, 100e3}}, 15.0),
          changing("a slow link that slows down more", 100e3, 0.05, {{2.0, 20e3}}, 9.0),
          changing("a stall that passes", 20e3, 0.02, {{2.0, 0}, {4.5, 20e3}}, 9.0),
          changing("a link stalled at the start, then fast", 1e6, 0.02, {{0, 0}, {1.5, 1e6}}, 6.0)}) {
        cases.push_back(c);
    }
    // Random schedules that broke a promise before: slowed and stalled links, cut, doubled, late and lost answers,
    // wide terminals, Ctrl+C, a stop and a continue.
    const std::vector<link_case> once_broken{
        link_case{.name = "a schedule that broke a promise before, seed 100",
                  .rate = 19694.1,
                  .one_way = 0.0166005,
                  .ssh = false,
                  .terminal = terminal_kind::other_reply,
                  .key_at = 6.39217,
                  .wide = true},
        link_case{.name = "a schedule that broke a promise before, seed 101",
                  .rate = 0,
                  .one_way = 0,
                  .ssh = false,
                  .terminal = terminal_kind::normal,
                  .key_at = 7.19113,
                  .changes = {{2.2523, 0}, {3.95014, -1}, {5.58045, 0}, {6.01851, -1}, {7.12679, 0}, {7.90691, -1}},
                  .stop_at = 3.12965,
                  .continue_at = 3.77906},
        link_case{.name = "a schedule that broke a promise before, seed 108",
                  .rate = 3109.15,
                  .one_way = 0.278101,
                  .ssh = true,
                  .terminal = terminal_kind::eight_bit,
                  .key_at = 9.05935,
                  .changes = {{1.25588, 1000}, {4.86752, 1299.2}},
                  .bytes = true,
                  .wraps_at_once = true},
        link_case{.name = "a schedule that broke a promise before, seed 113",
                  .rate = 315871,
                  .one_way = 0.0396311,
                  .ssh = false,
                  .terminal = terminal_kind::never,
                  .key_at = 4.89269,
                  .changes = {{0.796698, 1.67966e+07}, {2.0434, 4.73542e+06}},
                  .wide = true},
        link_case{.name = "a schedule that broke a promise before, seed 128",
                  .rate = 116721,
                  .one_way = 0.970156,
                  .ssh = true,
                  .terminal = terminal_kind::drops,
                  .key_at = 0.056202,
                  .changes =
                      {{2.0137, 8.12588e+06}, {5.98094, -1}, {7.65299, -1}, {8.35634, 0}, {9.07451, -1}, {11.0373, -1}},
                  .buffer = 534258,
                  .wide = true,
                  .drop_every = 5},
        link_case{.name = "a schedule that broke a promise before, seed 140",
                  .rate = 1252.03,
                  .one_way = 0.945279,
                  .ssh = false,
                  .terminal = terminal_kind::stall,
                  .late_s = 1.64456,
                  .stall_at = 5,
                  .key_at = 2.432,
                  .changes = {{2.62699, 1000}},
                  .stop_at = 1.31479,
                  .continue_at = 2.46876},
        link_case{.name = "a schedule that broke a promise before, seed 142",
                  .rate = 74834.4,
                  .one_way = 0.984158,
                  .ssh = true,
                  .terminal = terminal_kind::normal,
                  .key_at = 6.05234,
                  .split_at = 5,
                  .split_gap = 0.61915,
                  .changes = {{1.59833, 962869}},
                  .buffer = 43807,
                  .first_split = true},
        link_case{
            .name = "a schedule that broke a promise before, seed 144",
            .rate = 0,
            .one_way = 0.30235,
            .ssh = true,
            .terminal = terminal_kind::late,
            .late_s = 0.631722,
            .key_at = 2.38142,
            .key =
                "pppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppp"
                "pppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppp",
            .signal_at = 1.51729,
            .wide = true},
        link_case{.name = "a schedule that broke a promise before, seed 147",
                  .rate = 8121.3,
                  .one_way = 0.673356,
                  .ssh = false,
                  .terminal = terminal_kind::normal,
                  .key_at = 2.07214,
                  .changes = {{2.27514, 77479.9}, {4.20274, 1038.16}, {5.43213, 26124.4}}},
        link_case{
            .name = "a schedule that broke a promise before, seed 152",
            .rate = 6558.57,
            .one_way = 0.912918,
            .ssh = false,
            .terminal = terminal_kind::late,
            .late_s = 0.124483,
            .key_at = 6.75039,
            .changes = {{2.55291, 1355.23}, {4.8349, 1000}, {6.65437, 12898.9}, {7.4874, 2029.62}, {8.64704, 1410.69}}},
        link_case{.name = "a schedule that broke a promise before, seed 153",
                  .rate = 0,
                  .one_way = 0.32482,
                  .ssh = false,
                  .terminal = terminal_kind::stall,
                  .late_s = 2.28809,
                  .stall_at = 8,
                  .key_at = 6.87014,
                  .split_at = 4,
                  .split_gap = 0.578716,
                  .first_split = true},
        link_case{.name = "a schedule that broke a promise before, seed 182",
                  .rate = 106065,
                  .one_way = 0.445756,
                  .ssh = true,
                  .terminal = terminal_kind::other_reply,
                  .key_at = 0.531526,
                  .split_at = 2,
                  .split_gap = 0.0293879,
                  .buffer = 1626633,
                  .bytes = true,
                  .first_split = true},
        link_case{.name = "a schedule that broke a promise before, seed 206",
                  .rate = 1173.58,
                  .one_way = 0.88569,
                  .ssh = true,
                  .terminal = terminal_kind::twice,
                  .key_at = 5.99179,
                  .split_at = 8,
                  .split_gap = 0.216578,
                  .changes = {{2.92491, 42667.6}, {6.91729, 53285.3}, {10.9072, 7097.4}},
                  .buffer = 3193828,
                  .wide = true,
                  .first_split = true},
        link_case{.name = "a schedule that broke a promise before, seed 220",
                  .rate = 1059.13,
                  .one_way = 0.479164,
                  .ssh = true,
                  .terminal = terminal_kind::normal,
                  .key_at = 3.0282,
                  .buffer = 38314,
                  .wide = true},
        link_case{.name = "a schedule that broke a promise before, seed 26",
                  .rate = 90607.3,
                  .one_way = 0.00756846,
                  .ssh = true,
                  .terminal = terminal_kind::eight_bit,
                  .key_at = 5.85253,
                  .split_at = 1,
                  .split_gap = 0.00454003,
                  .changes = {{2.98379, 1351.36}, {5.90212, 1000}, {7.15299, 1000}, {10.2437, 0}, {10.6366, 1000}},
                  .buffer = 493390,
                  .first_split = true},
        link_case{.name = "a schedule that broke a promise before, seed 281",
                  .rate = 4.30781e+06,
                  .one_way = 0,
                  .ssh = true,
                  .terminal = terminal_kind::never,
                  .key_at = 7.89964,
                  .split_at = 5,
                  .split_gap = 0.0221269,
                  .changes = {{2.17403, 0}, {2.67177, 4.30781e+06}, {3.28512, -1}},
                  .wide = true},
        link_case{.name = "a schedule that broke a promise before, seed 282",
                  .rate = 36481.8,
                  .one_way = 0.0687259,
                  .ssh = true,
                  .terminal = terminal_kind::stall,
                  .late_s = 1.83526,
                  .stall_at = 10,
                  .key_at = 2.49344,
                  .changes = {{1.9843, 1000}, {2.67809, 33989.6}},
                  .buffer = 389326,
                  .wraps_at_once = true},
        link_case{.name = "a schedule that broke a promise before, seed 303",
                  .rate = 0,
                  .one_way = 0.276407,
                  .ssh = false,
                  .terminal = terminal_kind::normal,
                  .key_at = 0.0508887,
                  .split_at = 1,
                  .split_gap = 0.535755,
                  .first_split = true},
        // A terminal that answers twice, near by: the first probe's answer came behind the doubled answers to the
        // measurement's reports, and the link read slow enough to be asked every other refresh.
        link_case{.name = "a schedule that broke a promise before, seed 1375",
                  .rate = 0,
                  .one_way = 0,
                  .ssh = false,
                  .terminal = terminal_kind::twice,
                  .key_at = 5.56977},
        // A link that stalls just before the key: the answer still out comes after the stall, later than the trips
        // explain, and the end waits for it.
        link_case{.name = "a schedule that broke a promise before, seed 92",
                  .rate = 145055,
                  .one_way = 0.019965,
                  .ssh = true,
                  .terminal = terminal_kind::normal,
                  .key_at = 4.17162,
                  .changes = {{0.756286, 1.47152e+06}, {4.10616, 0}, {5.40513, 1.47152e+06}},
                  .wide = true},
        // A stop on a terminal that answered only the first request: the check sent since, behind a few cells, is
        // awaited no longer than the trip it has shown, not as if its cells crossed the slowest link.
        link_case{.name = "a schedule that broke a promise before, seed 157",
                  .rate = 0,
                  .one_way = 0.12951,
                  .ssh = false,
                  .terminal = terminal_kind::first_only,
                  .key_at = 7.03659,
                  .changes = {{2.55496, 6.59297e+06}, {6.50669, 5.77507e+07}},
                  .wraps_at_once = true,
                  .stop_at = 3.49181,
                  .continue_at = 4.71993},
        // A fast link far away whose terminal holds its first answers: the first probe's answer came with the held
        // ones, and read as a link of 700 B/s holding a minute of frames; nothing was drawn until the key.
        link_case{.name = "a schedule that broke a promise before, seed 706",
                  .rate = 2.24502e+06,
                  .one_way = 0.771609,
                  .ssh = false,
                  .terminal = terminal_kind::stall,
                  .late_s = 0.729081,
                  .stall_at = 1,
                  .key_at = 6.61299},
        // A stop before the measurement's reports came: they went to the shell, and the terminal, which wraps at
        // once, was drawn as one that does not. The probes go again after the continue.
        link_case{.name = "a schedule that broke a promise before, seed 439",
                  .rate = 1472.95,
                  .one_way = 0.157225,
                  .ssh = true,
                  .terminal = terminal_kind::twice,
                  .key_at = 2.03133,
                  .changes = {{2.83295, 1000}},
                  .buffer = 2652410,
                  .wraps_at_once = true,
                  .stop_at = 0.0549699,
                  .continue_at = 0.12505},
        // A continue soon after a stop: the first part of an answer sent before the stop came after the continue,
        // with no request out, and read as a key that ended the run. Later: that first part waited unread when
        // the stop's wait ended, and went to the shell, which reads the terminal while the saver is stopped.
        link_case{.name = "a schedule that broke a promise before, seed 1931",
                  .rate = 549851,
                  .one_way = 0.338781,
                  .ssh = true,
                  .terminal = terminal_kind::late,
                  .late_s = 0.717791,
                  .key_at = 5.91992,
                  .split_at = 4,
                  .split_gap = 0.586281,
                  .changes = {{2.00842, 1.10548e+07}, {4.62457, -1}, {5.19107, -1}},
                  .buffer = 3401173,
                  .stop_at = 3.7326,
                  .continue_at = 3.78792},
        // A stop as a terminal that answers twice had sent the first bytes of an answer's second copy: the stop's
        // wait ended at once, its request answered, and the shell, which reads the terminal while the saver is
        // stopped, got the copy.
        link_case{.name = "a schedule that broke a promise before, seed 1169",
                  .rate = 9834.11,
                  .one_way = 0,
                  .ssh = true,
                  .terminal = terminal_kind::twice,
                  .key_at = 6.07429,
                  .split_at = 2,
                  .split_gap = 0.0051114,
                  .changes = {{2.74911, 85532.4}, {5.82321, 372205}, {6.32404, 2.98861e+07}},
                  .buffer = 47275,
                  .stop_at = 4.25043,
                  .continue_at = 5.35508,
                  .first_split = true},
        link_case{.name = "a schedule that broke a promise before, seed 965",
                  .rate = 1319.815135,
                  .one_way = 0.053516907,
                  .ssh = false,
                  .terminal = terminal_kind::drops,
                  .key_at = 7.6815975,
                  .key = "\x1b",
                  .drop_every = 7,
                  .stop_at = 1.7276097,
                  .continue_at = 2.9181884},
        // A slow link far away whose answers come cut in two: the first probe's answer came with the rest of the one
        // before it and read as 5 MB/s, and the frames then refilled the pty at 12.8 kB/s behind the second probe.
        link_case{.name = "a schedule that broke a promise before, seed 471",
                  .rate = 5880.35,
                  .one_way = 0.536575,
                  .ssh = false,
                  .terminal = terminal_kind::normal,
                  .key_at = 5.17786,
                  .split_at = 6,
                  .split_gap = 0.741832},
        // A link that slows after the probes: the request behind what it holds was counted as silent, and the end
        // gave its answer up while it was still on the link.
        link_case{.name = "a schedule that broke a promise before, seed 1984",
                  .rate = 2086.93,
                  .one_way = 0.500713,
                  .ssh = false,
                  .terminal = terminal_kind::normal,
                  .key_at = 8.01487,
                  .changes = {{2.04189, 1380.54}}},
        // The same behind ssh, and a request not yet late when the wait began: it grew late during the wait, which
        // gave it up at the time the stale rate explained.
        link_case{.name = "a schedule that broke a promise before, seed 888",
                  .rate = 1.58872e+06,
                  .one_way = 0.554558,
                  .ssh = true,
                  .terminal = terminal_kind::stall,
                  .late_s = 2.68764,
                  .stall_at = 9,
                  .key_at = 9.04557,
                  .changes = {{3.47122, 75525.9}, {4.52991, 6731.62}},
                  .buffer = 45400},
        // A stop on a link that has slowed: the bare request behind what it holds counted as silent, and the stop
        // waited for its answer as if no bytes were ahead of it; the answer reached the shell.
        link_case{.name = "a schedule that broke a promise before, seed 1021",
                  .rate = 142110,
                  .one_way = 0,
                  .ssh = false,
                  .terminal = terminal_kind::normal,
                  .key_at = 6.25817,
                  .changes = {{2.3877, 3817.91}},
                  .stop_at = 3.7464,
                  .continue_at = 4.26951},
        // Ctrl+C on a far terminal that answers in another form, cut in two: the start of an answer no key begins
        // with was read, and the end, 2 s after the first request, gave up its rest, which reached the shell.
        link_case{.name = "a schedule that broke a promise before, seed 227",
                  .rate = 0,
                  .one_way = 0.773674,
                  .ssh = false,
                  .terminal = terminal_kind::other_reply,
                  .key_at = 3.9985,
                  .signal_at = 1.33418,
                  .split_at = 8,
                  .split_gap = 0.60157},
        // The same terminal at the end, its reply's rest 1.7 s behind its start: once the rest had come, the end
        // waited on to the bound it had while holding the start.
        link_case{.name = "a schedule that broke a promise before, seed 1109",
                  .rate = 152817,
                  .one_way = 0.855862,
                  .ssh = false,
                  .terminal = terminal_kind::other_reply,
                  .key_at = 0.202929,
                  .key = "\x1b[A",
                  .split_at = 7,
                  .split_gap = 1.65528,
                  .changes = {{3.71032, 24471.2}},
                  .wide = true,
                  .wraps_at_once = true},
        // A slow link near by whose terminal stalls an answer of the first probes: no rate had been shown, each bare
        // request after the stall was awaited half a second, and the silent frames filled the pty at 12.8 kB/s.
        link_case{.name = "a schedule that broke a promise before, seed 1659",
                  .rate = 1704.43,
                  .one_way = 0,
                  .ssh = false,
                  .terminal = terminal_kind::stall,
                  .late_s = 1.1671,
                  .stall_at = 3,
                  .key_at = 6.37515},
        // Answers cut in two near by: the answer before the first probe's came behind the rest of a cut one, and the
        // probe, measured from it, read four times the link's rate; the window let that much more into the pty.
        link_case{.name = "a schedule that broke a promise before, seed 1209",
                  .rate = 17966.8,
                  .one_way = 0.0614469,
                  .ssh = false,
                  .terminal = terminal_kind::normal,
                  .key_at = 0.995804,
                  .split_at = 5,
                  .split_gap = 0.0251551,
                  .wide = true},
        // A terminal that answers twice, each copy cut in two, on a slow link far away: the answers to the
        // measurement's reports came one a gap apart, the probe behind them counted as silent before any rate was
        // shown, and the silent frames, at 12.8 kB/s, filled the 2 kB/s link with more than the end waits for.
        link_case{.name = "a schedule that broke a promise before, seed 195",
                  .rate = 2078.52,
                  .one_way = 0.33993,
                  .ssh = true,
                  .terminal = terminal_kind::twice,
                  .key_at = 5.84943,
                  .split_at = 4,
                  .split_gap = 0.57844,
                  .buffer = 179122},
        // Ctrl+C on a slow link far away whose start-up frames filled the pty before the first answer, and whose
        // terminal lost the first probe's answer: the check sent since was counted with nothing ahead of it, since
        // no rate had been shown, and the handler gave it up while it was still behind what the pty held.
        link_case{.name = "a schedule that broke a promise before, seed 1473",
                  .rate = 5020.27,
                  .one_way = 0.853291,
                  .ssh = false,
                  .terminal = terminal_kind::drops,
                  .key_at = 9.48576,
                  .signal_at = 6.39234,
                  .drop_every = 7},
        // A fast link far away that slows tenfold: the second probe, 4 kB, took 5 ms of it, a millisecond of timing
        // made it read 22 % fast, and the window built on that rate let more than a round trip of the old rate in.
        link_case{.name = "a schedule that broke a promise before, seed 1483",
                  .rate = 749273,
                  .one_way = 0.186216,
                  .ssh = true,
                  .terminal = terminal_kind::normal,
                  .key_at = 6.91222,
                  .changes = {{3.16615, 81829.8}}},
        // The same where the first probe read 342 kB/s: the second, 5 ms at that rate, was 2 kB and read 10 % fast.
        link_case{.name = "a schedule that broke a promise before, seed 1817",
                  .rate = 232885,
                  .one_way = 0,
                  .ssh = true,
                  .terminal = terminal_kind::late,
                  .late_s = 0.746935,
                  .key_at = 6.21143,
                  .changes = {{0.776524, 24360.7}, {4.17507, 0}, {5.87964, 24360.7}},
                  .buffer = 712096,
                  .wide = true},
    };
    cases.insert(cases.end(), once_broken.begin(), once_broken.end());
    // An ending signal while answers are out.
    for (const link_case& base : {link_case{"Ctrl+C at 960 B/s", 960, 0}, link_case{"Ctrl+C at 11.5 kB/s", 11.5e3, 0},
                                  link_case{"Ctrl+C at 100 kB/s and 50 ms", 100e3, 0.025, true},
                                  link_case{"Ctrl+C unlimited and 150 ms", 0, 0.075, true}}) {
        for (const double at : {0.3, 2.0}) {
            link_case signalled = base;
            signalled.signal_at = at;
            cases.push_back(signalled);
        }
    }
    return cases;
}
}  // namespace

TEST(pacing, keeps_every_promise_on_every_link_and_terminal) {
    const char* only = std::getenv("ORVEXSS_CASE");  // a part of one case's name, to play that case alone
    for (const link_case& c : links()) {
        if (only != nullptr && c.name.find(only) == std::string::npos) { continue; }
        const run_result r = link_sim::play(c, link_promises::run_limit(c), link_promises::shell_time(c));
        EXPECT_EQ(link_promises::broken(c, r), "") << link_sim::as_row(c);
    }
}
