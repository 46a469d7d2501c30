// The real program on a slow pty of our own, started from a shell as a user starts it: a terminal that answers DA1
// paces the refreshes and takes the key with the answers; one that never answers leaves the key waiting. Far links
// and odd terminals: whatever the terminal answers, and however late or often, the run ends only on the key and no
// answer is left for the shell.
#include "pty.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
namespace pty = e2e::pty;

namespace {
const std::string binary = ORVEXSS_BINARY;
using clock_type = std::chrono::steady_clock;

// How the terminal sends its answers: on time, or as the odd terminals and links met in use do.
enum class manner {
    plain,
    late,        // every answer `lag` late
    twice,       // every answer twice, `lag` apart, as a chain of two terminals answers
    first_only,  // the first request's answer, then none
    never,
    eight_bit,  // 0x9B, the 8-bit CSI, in place of ESC [
    da2_like,   // DA1 answered in DA2's form
    stalled,    // answer `nth` (1 for the first) held `lag`, and those behind it with it
    cpr_only,   // cursor reports, and no DA answer at all, as Eterm does
    split,      // every answer in two parts, the second from byte `nth` on, `lag` after the first
};

// A terminal that takes `rate` bytes a second and answers DA1 (CSI c, CSI 0 c) with CSI ? 62 ; 22 c, DA2 (CSI > c,
// CSI > 0 c) with CSI > 0 ; 10 ; 1 c and CPR (CSI 6 n) with the cursor's row and column, once it has drawn everything
// before the request, in its manner. With `one_way`, it is that far from the program both ways: it draws what it
// read that much later, and what it types (answers, keys) reaches the program that much later. With `in_packets`
// it sits behind a link as ssh makes one: whatever the pty holds is read at once and queued in packets, however
// much there is, and the terminal sees a packet, answers and all, only once the whole of it has crossed the link at
// `rate`.
struct slow_terminal {
    pty::session& s;
    double rate;
    manner how{manner::plain};
    std::chrono::milliseconds one_way{0};
    std::chrono::milliseconds lag{0};
    int nth{0};
    bool in_packets{false};

    int requests{0};
    // What the terminal could have taken in the time it really ran, at its rate: a busy machine wakes it late, and
    // the bytes it then takes at most are what the program can have been judged by.
    double could_take{0};
    pty::grid screen{pty::make_grid(80, 25, true)};  // the cursor's place, for the cursor reports
    std::string unparsed{};                          // drawn, not yet a whole element
    int answered{0};
    clock_type::time_point last_answer{};
    clock_type::time_point crossed{};                                   // in packets: the link is busy until then
    std::deque<std::pair<clock_type::time_point, std::string>> link{};  // read from the pty: when drawn, bytes
    std::multimap<clock_type::time_point, std::string> typed{};         // on the way to the program: when, bytes
    int nice_before{0};
    bool raised{false};

    // The terminal plays the far end of a link, whose pace is not the program's to slow down: on a busy machine it
    // goes before the program (as root; elsewhere it stays as it was), and gives that back at the end.
    void keep_pace() {
        if (raised) { return; }
        raised = true;
        nice_before = getpriority(PRIO_PROCESS, 0);
        (void)setpriority(PRIO_PROCESS, 0, -10);
    }
    ~slow_terminal() {
        if (raised) { (void)setpriority(PRIO_PROCESS, 0, nice_before); }
    }

    // Keys typed now: they reach the program `one_way` later, behind what the terminal typed before.
    void type(const std::string& keys) { typed.emplace(clock_type::now() + one_way, keys); }

    void send(clock_type::time_point at, const std::string& bytes) {
        last_answer = std::max(last_answer, at);  // answers leave in order: one held back holds those behind it
        typed.emplace(last_answer + one_way, bytes);
    }

    enum class request { da1, da2, cpr };
    void answer(request r) {
        const int n = ++answered;
        std::string bytes = r == request::da1 ? "\x1b[?62;22c"
                            : r == request::da2
                                ? "\x1b[>0;10;1c"
                                : "\x1b[" + std::to_string(screen.y + 1) + ';' + std::to_string(screen.x + 1) + 'R';
        if (how == manner::never || (how == manner::first_only && n > 1) ||
            (how == manner::cpr_only && r != request::cpr)) {
            return;
        }
        if (how == manner::eight_bit) { bytes = "\x9b" + bytes.substr(2); }
        if (how == manner::da2_like && r == request::da1) { bytes = "\x1b[>0;10;1c"; }
        auto at = clock_type::now();
        if (how == manner::late || (how == manner::stalled && n == nth)) { at += lag; }
        if (how == manner::split && static_cast<std::size_t>(nth) < bytes.size()) {
            send(at, bytes.substr(0, static_cast<std::size_t>(nth)));
            send(at + lag, bytes.substr(static_cast<std::size_t>(nth)));
            return;
        }
        send(at, bytes);
        if (how == manner::twice) { send(at + lag, bytes); }
    }

    // Draws the bytes: the screen takes whole elements, and each request is answered once all before it is drawn.
    void draw(const std::string& bytes) {
        s.output += bytes;
        unparsed += bytes;
        const auto at = [&](std::size_t k) { return static_cast<unsigned char>(unparsed[k]); };
        std::size_t fed = 0;
        std::size_t i = 0;
        while (i < unparsed.size()) {
            std::size_t next = i + 1;
            if (at(i) == 0x1B) {
                if (i + 1 >= unparsed.size()) { break; }
                next = i + 2;
                if (unparsed[i + 1] == '[') {
                    while (next < unparsed.size() && (at(next) < 0x40 || at(next) > 0x7E)) {
                        ++next;
                    }
                    if (next >= unparsed.size()) { break; }
                    const std::string body = unparsed.substr(i + 2, next - i - 2);
                    const char final = unparsed[next];
                    ++next;
                    const bool da = final == 'c' && (body.empty() || body == "0");
                    const bool da2 = final == 'c' && (body == ">" || body == ">0");
                    const bool cpr = final == 'n' && body == "6";
                    if (da || da2 || cpr) {
                        pty::feed(screen, unparsed.substr(fed, next - fed));
                        fed = next;
                        ++requests;
                        answer(da ? request::da1 : da2 ? request::da2 : request::cpr);
                    }
                }
            } else if (at(i) >= 0xC0) {
                next = i + (at(i) < 0xE0 ? 2 : at(i) < 0xF0 ? 3 : 4);
                if (next > unparsed.size()) { break; }
            }
            i = next;
        }
        pty::feed(screen, unparsed.substr(fed, i - fed));
        unparsed.erase(0, i);
    }

    // Bytes read from the pty but still on the link.
    [[nodiscard]] std::size_t on_the_link() const {
        std::size_t bytes = 0;
        for (const auto& packet : link) {
            bytes += packet.second.size();
        }
        return bytes;
    }

    // Plays the terminal for `time`, a millisecond at a time.
    void run_for(std::chrono::milliseconds time) {
        keep_pace();
        const auto end = clock_type::now() + time;
        double allowance = 0;
        auto last = clock_type::now();
        while (clock_type::now() < end) {
            std::this_thread::sleep_for(1ms);
            const auto now = clock_type::now();
            while (!typed.empty() && typed.begin()->first <= now) {
                pty::type(s, typed.begin()->second);
                typed.erase(typed.begin());
            }
            while (!link.empty() && link.front().first <= now) {
                draw(link.front().second);
                link.pop_front();
            }
            const double credit = std::min(rate * std::chrono::duration<double>(now - last).count(), rate / 1000 + 1);
            last = now;
            could_take += credit;
            allowance = std::min(allowance + credit, rate / 1000 + 1);
            const std::size_t wanted = in_packets ? 65536 : static_cast<std::size_t>(allowance);
            pollfd p{s.master, POLLIN, 0};
            if (wanted == 0 || poll(&p, 1, 0) <= 0) { continue; }
            std::string bytes(wanted, '\0');
            const ssize_t n = read(s.master, bytes.data(), wanted);
            if (n <= 0) { return; }
            bytes.resize(static_cast<std::size_t>(n));
            if (in_packets) {
                crossed = std::max(now, crossed) + std::chrono::duration_cast<clock_type::duration>(
                                                       std::chrono::duration<double>(static_cast<double>(n) / rate));
                link.emplace_back(crossed + one_way, std::move(bytes));
                continue;
            }
            allowance -= static_cast<double>(n);
            if (one_way == 0ms) {
                draw(bytes);
            } else {
                link.emplace_back(now + one_way, std::move(bytes));
            }
        }
    }
};

// The shell's line after the saver: its exit status, then what it finds waiting on the terminal.
const std::string after_the_saver = "; echo \"[status $?]\"; sleep 10";

// The same status, then what the terminal sends for the next 2 s, read raw and shown in hex so that no byte of it
// acts on the terminal: what a shell after the saver would get.
const std::string then_the_shell_reads =
    "; echo \"[status $?]\"; stty -icanon -echo min 1 time 0; printf '[shell got %s]' \"$(timeout --foreground 2 cat "
    "| od -An -tx1 | tr -d ' \\n')\"; sleep 10";

bool said(const pty::session& s, const std::string& text) { return s.output.find(text) != std::string::npos; }

// The end of what the terminal got, for a failure's message.
std::string last_bytes(const pty::session& s) {
    return s.output.substr(s.output.size() > 300 ? s.output.size() - 300 : 0);
}

// Types the key, then plays the terminal `step` at a time until the shell reports the saver's status or `limit`
// has passed; returns the time from the key.
std::chrono::steady_clock::duration type_key_and_run(pty::session& s, slow_terminal& t, std::chrono::milliseconds step,
                                                     std::chrono::seconds limit) {
    t.type("q");
    const auto key = std::chrono::steady_clock::now();
    // The whole status: a slow terminal may read "[status " in one go and the number in the next.
    const auto status_shown = [&] {
        const std::size_t at = s.output.find("[status ");
        return at != std::string::npos && s.output.find(']', at) != std::string::npos;
    };
    while (!status_shown() && std::chrono::steady_clock::now() - key < limit) {
        t.run_for(step);
    }
    return std::chrono::steady_clock::now() - key;
}

// Whether `text` holds a cursor-position report, [ row ; column R, as the shell's terminal would echo one.
bool holds_a_report(const std::string& text) {
    const auto digits_from = [&](std::size_t at) {
        std::size_t end = at;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
            ++end;
        }
        return end;
    };
    for (std::size_t at = text.find('['); at != std::string::npos; at = text.find('[', at + 1)) {
        const std::size_t row_end = digits_from(at + 1);
        if (row_end == at + 1 || row_end >= text.size() || text[row_end] != ';') { continue; }
        const std::size_t column_end = digits_from(row_end + 1);
        if (column_end > row_end + 1 && column_end < text.size() && text[column_end] == 'R') { return true; }
    }
    return false;
}

std::size_t waiting_input(const pty::session& s) {
    int count = 0;
    (void)ioctl(s.slave, FIONREAD, &count);
    return static_cast<std::size_t>(count);
}
}  // namespace

// A terminal that drains 20 kB a second and answers: the refreshes go at the rate the probes show, a probe out now
// and then; the key stays waiting unless it came while a probe was out, when it is read with the answer, and no
// answer is left for the shell. Behind ssh's packets too.
TEST(saver_on_a_slow_pty, an_answering_terminal_paces_the_run_and_leaves_nothing_for_the_shell) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        pty::session s = pty::start({"/bin/sh", "-c", binary + after_the_saver});
        slow_terminal t{s, 20e3};
        t.in_packets = round % 2 == 1;
        t.run_for(std::chrono::milliseconds(1200 + 150 * round));  // the key at a different moment each round
        EXPECT_GE(t.requests, 3) << "the round trip, the first probe, and the pacing's own probes";
        const std::size_t bytes_before = s.output.size();
        (void)type_key_and_run(s, t, 50ms, 10s);
        ASSERT_TRUE(said(s, "[status 0]")) << "the run ended; the terminal's last bytes: " << last_bytes(s);
        EXPECT_LT(s.output.find("[status ") - bytes_before, 8000U)
            << "after the key, the closing and one refresh at most";
        EXPECT_EQ(pty::whole_elements(s.output), "");
        pty::grid g = pty::make_grid(80, 25, false);
        pty::feed(g, s.output.substr(0, s.output.find("[status ")));
        EXPECT_EQ(pty::row_text(g, 21).substr(0, 47), pty::banner_lines[2]);
        t.run_for(300ms);  // an answer left behind would come now, echoed by the shell's mode or waiting in it
        const std::string after = s.output.substr(s.output.find("[status "));
        EXPECT_FALSE(holds_a_report(after)) << "an answer reached the shell's terminal: " << last_bytes(s);
        EXPECT_LE(waiting_input(s), 1U) << "the key at most is left on the terminal, no answer";
        pty::end(s);
    }
}

// Behind a link faster than pacing is for, yet slower than the frames, where ssh would queue all the pty holds:
// the run goes free and the key stays, and the refreshes take no more than the probes showed the link takes.
TEST(saver_on_a_slow_pty, a_link_slower_than_the_frames_queues_no_more_than_a_few_refreshes) {
    pty::session s = pty::start({"/bin/sh", "-c", binary + after_the_saver});
    slow_terminal t{s, 300e3};
    t.in_packets = true;
    t.run_for(1500ms);
    const std::size_t queued = t.on_the_link();
    (void)type_key_and_run(s, t, 20ms, 20s);
    ASSERT_TRUE(said(s, "[status 0]"));
    EXPECT_LT(queued, 60'000U) << "on the link at the key";
    EXPECT_EQ(waiting_input(s), 1U) << "a terminal that keeps up runs free: the key is left for the shell";
    pty::end(s);
}

// A terminal that never answers: after the first request the run goes on without them, the key ends it within the
// bounded wait and stays waiting for the shell.
TEST(saver_on_a_slow_pty, a_terminal_that_never_answers_still_ends_the_run_and_keeps_the_key) {
    pty::session s = pty::start({"/bin/sh", "-c", binary + after_the_saver});
    slow_terminal t{s, 200e3, manner::never};
    t.run_for(1500ms);
    EXPECT_GE(t.requests, 1);
    // A third of what the terminal could take: the first request's wait, then frames as fast as it takes them.
    std::cout << "  " << s.output.size() << " bytes in 1.5 s, of " << static_cast<long>(t.could_take)
              << " the terminal could take\n";
    EXPECT_GT(static_cast<double>(s.output.size()), t.could_take / 3) << "frames went on without answers";
    const auto taken = type_key_and_run(s, t, 20ms, 10s);
    ASSERT_TRUE(said(s, "[status 0]"));
    EXPECT_LT(taken, 2s);
    EXPECT_EQ(waiting_input(s), 1U) << "the key is left for the shell";
    pty::end(s);
}

// A key typed before the terminal has answered at all, on a terminal that never does: the end waits no longer
// than the bounded wait (2 s after the first request: a terminal may be that far away), and the key stays.
TEST(saver_on_a_slow_pty, a_key_before_any_answer_stays_and_costs_at_most_the_bounded_wait) {
    pty::session s = pty::start({"/bin/sh", "-c", binary + after_the_saver});
    slow_terminal t{s, 1e6, manner::never};
    while (t.requests == 0 && s.output.size() < 100'000) {
        t.run_for(5ms);
    }
    const auto taken = type_key_and_run(s, t, 10ms, 10s);
    ASSERT_TRUE(said(s, "[status 0]"));
    EXPECT_LT(taken, 2500ms);
    EXPECT_EQ(waiting_input(s), 1U);
    pty::end(s);
}

// Ctrl+C while the terminal's answers are still on their way, on a slow link a little way off: the run ends by the
// interrupt, without the banner, and the answers are taken first, so the shell gets none of them.
TEST(saver_on_a_slow_pty, ctrl_c_takes_the_answers_in_flight_before_it_ends_the_run) {
    for (const auto at : {0ms, 40ms, 400ms}) {  // after the first request
        SCOPED_TRACE(at.count());
        // The shell keeps running after the interrupt (a trap, not an ignored signal, which the saver would keep).
        pty::session s = pty::start({"/bin/sh", "-c", "trap true INT; " + binary + then_the_shell_reads});
        slow_terminal t{s, 11.5e3, manner::plain, 25ms};
        const auto asked_by = std::chrono::steady_clock::now() + 5s;  // an emulated program starts slowly
        while (t.requests == 0 && std::chrono::steady_clock::now() < asked_by) {
            t.run_for(5ms);
        }
        ASSERT_GE(t.requests, 1) << "the terminal was asked";
        t.run_for(at);
        t.type("\x03");
        const auto reported = [&] {
            const std::size_t from = s.output.find("[shell got ");
            return from != std::string::npos && s.output.find(']', from) != std::string::npos;
        };
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!reported() && std::chrono::steady_clock::now() < until) {
            t.run_for(20ms);
        }
        ASSERT_TRUE(reported()) << "the shell's report; the terminal's last bytes: " << last_bytes(s);
        EXPECT_TRUE(said(s, "[status 130]")) << "ended by the interrupt; the terminal's last bytes: " << last_bytes(s);
        const std::size_t from = s.output.find("[shell got ") + 11;
        EXPECT_EQ(s.output.substr(from, s.output.find(']', from) - from), "") << "no answer may reach the shell";
        pty::end(s);
    }
}

// The worst links and terminals a user meets, at a rate the frames need not wait for. Whatever comes back, the run
// goes on until the key (answers come within the first second; three seconds in, it still runs), ends on it with
// status 0 and the banner, and leaves the shell no byte of any answer: what the shell reads for a few round trips
// after the saver is the key at most.
struct far_or_odd {
    const char* name;
    double rate;
    std::chrono::milliseconds one_way;
    manner how;
    std::chrono::milliseconds lag{0};  // twice: the second answer this much after the first
};

void PrintTo(const far_or_odd& c, std::ostream* out) { *out << c.name; }

class saver_on_a_far_or_odd_terminal : public testing::TestWithParam<far_or_odd> {};

TEST_P(saver_on_a_far_or_odd_terminal, runs_until_the_key_and_leaves_no_answer_for_the_shell) {
    const far_or_odd& c = GetParam();
    pty::session s = pty::start({"/bin/sh", "-c", binary + then_the_shell_reads});
    slow_terminal t{s, c.rate, c.how, c.one_way, c.lag};
    t.run_for(3000ms);
    EXPECT_GE(t.requests, 1) << "the terminal was asked";
    EXPECT_FALSE(said(s, "[status ")) << "the run ended by itself, before the key; the terminal's last bytes: "
                                      << last_bytes(s);
    (void)type_key_and_run(s, t, 20ms, 8s);
    ASSERT_TRUE(said(s, "[status 0]")) << "the run ended on the key; the terminal's last bytes: " << last_bytes(s);
    pty::grid g = pty::make_grid(80, 25, false);
    pty::feed(g, s.output.substr(0, s.output.find("[status ")));
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(pty::row_text(g, 19 + row).substr(0, 47), pty::banner_lines[static_cast<std::size_t>(row)])
            << "banner row " << row;
    }
    const auto reported = [&] {
        const std::size_t at = s.output.find("[shell got ");
        return at != std::string::npos && s.output.find(']', at) != std::string::npos;
    };
    const auto report_by = std::chrono::steady_clock::now() + 4s + 2 * c.one_way;
    while (!reported() && std::chrono::steady_clock::now() < report_by) {
        t.run_for(50ms);
    }
    ASSERT_TRUE(reported()) << "the shell's report; the terminal's last bytes: " << last_bytes(s);
    const std::size_t from = s.output.find("[shell got ") + 11;
    const std::string hex = s.output.substr(from, s.output.find(']', from) - from);
    std::string got;
    std::string shown;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const auto byte = static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        got += static_cast<char>(byte);
        shown += byte >= 0x20 && byte < 0x7F ? std::string(1, static_cast<char>(byte)) : "\\x" + hex.substr(i, 2);
    }
    EXPECT_TRUE(got.empty() || got == "q") << "the shell got \"" << shown << "\": no answer may reach it";
    pty::end(s);
}

INSTANTIATE_TEST_SUITE_P(worst_cases, saver_on_a_far_or_odd_terminal,
                         testing::Values(far_or_odd{"round_trip_0_6_s", 1e6, 300ms, manner::plain},
                                         far_or_odd{"answers_twice", 1e6, 0ms, manner::twice, 50ms},
                                         far_or_odd{"answers_in_8_bit_form", 1e6, 0ms, manner::eight_bit}),
                         [](const testing::TestParamInfo<far_or_odd>& info) { return std::string(info.param.name); });
