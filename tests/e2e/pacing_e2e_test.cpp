// The real program on a slow pty of our own, started from a shell as a user starts it: a terminal that answers DA1
// paces the refreshes and takes the key with the answers; one that never answers leaves the key waiting. Far links
// and odd terminals: whatever the terminal answers, and however late or often, the run ends only on the key and no
// answer is left for the shell.
#include "cp437.hpp"
#include "measure.hpp"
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
    eight_bit,    // 0x9B, the 8-bit CSI, in place of ESC [
    da2_like,     // DA1 answered in DA2's form
    stalled,      // answer `nth` (1 for the first) held `lag`, and those behind it with it
    stalled_row,  // the first cursor report from row `nth` held `lag`, and those behind it with it
    cpr_only,     // cursor reports, and no DA answer at all, as Eterm does
    split,        // every answer in two parts, the second from byte `nth` on, `lag` after the first
};

// The columns a terminal that draws the East Asian ambiguous-width glyphs wide gives a glyph (UTF-8), as VTE set so
// or xterm -cjk_width do.
int ambiguous_wide(const std::string& glyph) {
    const auto lead = static_cast<unsigned char>(glyph[0]);
    if (lead < 0x80) { return 1; }
    char32_t u = lead & (0xFFU >> (glyph.size() + 1));
    for (std::size_t k = 1; k < glyph.size(); ++k) {
        u = (u << 6U) | (static_cast<unsigned char>(glyph[k]) & 0x3FU);
    }
    const int byte = nt_console::cp437::from_unicode(u);
    return byte >= 0 && nt_console::measure::ambiguous(static_cast<std::uint8_t>(byte)) ? 2 : 1;
}

// A terminal that takes `rate` bytes a second (0: all there is, at once) and answers DA1 (CSI c, CSI 0 c) with
// CSI ? 62 ; 22 c, DA2 (CSI > c, CSI > 0 c) with CSI > 0 ; 10 ; 1 c and CPR (CSI 6 n) with the cursor's row and
// column, once it has drawn everything before the request, in its manner. With `one_way`, it is that far from the
// program both ways: it draws what it read that much later, and what it types (answers, keys) reaches the program
// that much later. With `in_packets` it sits behind a link as ssh makes one: whatever the pty holds is read at once
// and queued in packets, however much there is, and the terminal sees a packet, answers and all, only once the whole
// of it has crossed the link at `rate`. With `wide`, it draws the ambiguous-width glyphs two columns wide, and its
// cursor reports show it.
struct slow_terminal {
    pty::session& s;
    double rate;
    manner how{manner::plain};
    std::chrono::milliseconds one_way{0};
    std::chrono::milliseconds lag{0};
    int nth{0};
    bool in_packets{false};
    bool wide{false};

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
    clock_type::time_point banner_at{};  // when the closing banner was first drawn whole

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

    // Keys typed now: they reach the program `one_way` later, behind what the terminal sent before, the rest of an
    // answer it writes in two parts too (the bytes of one stream keep their order).
    void type(const std::string& keys) { typed.emplace(std::max(clock_type::now(), last_answer) + one_way, keys); }

    void send(clock_type::time_point at, const std::string& bytes) {
        last_answer = std::max(last_answer, at);  // answers leave in order: one held back holds those behind it
        if (last_answer + one_way <= clock_type::now() && typed.empty()) {
            pty::type(s, bytes);  // due now: at once, so that a part that follows goes `lag` after it, not less
            return;
        }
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
        if (how == manner::stalled_row && r == request::cpr && screen.y + 1 == nth) {
            at += lag;
            how = manner::plain;  // once
        }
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
        screen.width = wide ? ambiguous_wide : nullptr;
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
        if (banner_at == clock_type::time_point{} && banner_shown()) { banner_at = clock_type::now(); }
    }

    // The banner's four rows where the closing puts them on 80 by 25.
    [[nodiscard]] bool banner_shown() const {
        for (std::size_t row = 0; row < pty::banner_lines.size(); ++row) {
            if (pty::row_text(screen, 19 + static_cast<int>(row)).substr(0, 47) != pty::banner_lines[row]) {
                return false;
            }
        }
        return true;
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
            const std::size_t wanted = in_packets || rate <= 0 ? 65536 : static_cast<std::size_t>(allowance);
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

// The same status, then what the terminal sends until the test types `~`, read raw and shown in hex: what a shell
// after the saver gets. The test types it once all the saver sent has been drawn and any answer to it has had time
// to come back, however slow the link: the report then holds every answer left behind, and only those.
const std::string then_the_shell_reads_until_told =
    "; echo \"[status $?]\"; stty -icanon -echo min 1 time 0; printf '[shell got %s]' \"$(bash -c 'IFS= read -r -d "
    "\"~\" -t 30 got; printf %s \"$got\"' | od -An -tx1 | tr -d ' \\n')\"; sleep 10";

struct shell_report {
    bool came{false};
    std::string got;    // the bytes
    std::string shown;  // the same, printable
};

// Plays the terminal until the shell's status has been drawn, then for a round trip and a moment more, so that the
// answers to the last of the saver's requests come; then ends the shell's read and returns what it got.
shell_report what_the_shell_got(pty::session& s, slow_terminal& t, std::chrono::seconds limit) {
    const auto until = clock_type::now() + limit;
    const auto status_shown = [&] {
        const std::size_t at = s.output.find("[status ");
        return at != std::string::npos && s.output.find(']', at) != std::string::npos;
    };
    while (!status_shown() && clock_type::now() < until) {
        t.run_for(20ms);
    }
    t.run_for(2 * t.one_way + 300ms);
    t.type("~");
    const auto reported = [&] {
        const std::size_t at = s.output.find("[shell got ");
        return at != std::string::npos && s.output.find(']', at) != std::string::npos;
    };
    const auto report_by = clock_type::now() + 5s + 2 * t.one_way;
    while (!reported() && clock_type::now() < report_by) {
        t.run_for(20ms);
    }
    shell_report r;
    r.came = reported();
    if (!r.came) { return r; }
    const std::size_t from = s.output.find("[shell got ") + 11;
    const std::string hex = s.output.substr(from, s.output.find(']', from) - from);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const auto byte = static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        r.got += static_cast<char>(byte);
        r.shown += byte >= 0x20 && byte < 0x7F ? std::string(1, static_cast<char>(byte)) : "\\x" + hex.substr(i, 2);
    }
    return r;
}

// The promise for the time from the key to the whole banner on a pty link, the one the tests of the simulated links
// keep (tests/vt/pacing_test.cpp): two one-way delays, the closing's bytes at the link's rate and a quarter more,
// and 0.15 s. The closing is a clear and the banner after a full screen of frames.
constexpr double closing_bytes = 2837;
std::chrono::duration<double> key_to_banner_bound(double rate, std::chrono::milliseconds one_way) {
    const double closing = rate > 0 ? closing_bytes / rate : 0;
    return 2 * std::chrono::duration<double>(one_way) + std::chrono::duration<double>(1.25 * closing + 0.15);
}

// Ctrl+C at each moment after the first request: the run ends by the interrupt, without the banner, and the answers
// in flight are taken first, so that the shell gets none of them.
void ctrl_c_leaves_no_answer(double rate, std::chrono::milliseconds one_way,
                             const std::vector<std::chrono::milliseconds>& moments) {
    for (const auto at : moments) {
        SCOPED_TRACE("Ctrl+C " + std::to_string(at.count()) + " ms after the first request");
        // The shell keeps running after the interrupt (a trap, not an ignored signal, which the saver would keep).
        pty::session s = pty::start({"/bin/sh", "-c", "trap true INT; " + binary + then_the_shell_reads_until_told});
        slow_terminal t{s, rate, manner::plain, one_way};
        const auto asked_by = clock_type::now() + 5s;  // an emulated program starts slowly
        while (t.requests == 0 && clock_type::now() < asked_by) {
            t.run_for(5ms);
        }
        ASSERT_GE(t.requests, 1) << "the terminal was asked";
        t.run_for(at);
        t.type("\x03");
        const shell_report r = what_the_shell_got(s, t, 10s);
        ASSERT_TRUE(r.came) << "the shell's report; the terminal's last bytes: " << last_bytes(s);
        EXPECT_TRUE(said(s, "[status 130]")) << "ended by the interrupt; the terminal's last bytes: " << last_bytes(s);
        EXPECT_EQ(r.shown, "") << "no answer may reach the shell";
        pty::end(s);
    }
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
    // A terminal that keeps up runs free and is asked seldom: the key is left for the shell, unless it came while a
    // request was out (more often on a slow, emulated machine), and no answer ever is.
    const std::string after = s.output.substr(s.output.find("[status "));
    EXPECT_FALSE(holds_a_report(after)) << "an answer reached the shell's terminal: " << last_bytes(s);
    EXPECT_LE(waiting_input(s), 1U) << "the key at most is left on the terminal, no answer";
    pty::end(s);
}

// A terminal that never answers: after the first request the run goes on without them, the key ends it within the
// bounded wait and stays waiting for the shell.
TEST(saver_on_a_slow_pty, a_terminal_that_never_answers_still_ends_the_run_and_keeps_the_key) {
    pty::session s = pty::start({"/bin/sh", "-c", binary + after_the_saver});
    slow_terminal t{s, 200e3, manner::never};
    t.run_for(1500ms);
    EXPECT_GE(t.requests, 1);
    // An eighth of what the terminal could take at least: the first request's wait, then frames from 1 kB in all,
    // doubling each eighth of a second, refreshed 20 times a second, until the terminal takes no more. About a third
    // natively; under emulation the start costs part of the 1.5 s. Frames that stopped would be a few hundred bytes.
    std::cout << "  " << s.output.size() << " bytes in 1.5 s, of " << static_cast<long>(t.could_take)
              << " the terminal could take\n";
    EXPECT_GT(static_cast<double>(s.output.size()), t.could_take / 8) << "frames went on without answers";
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
    ctrl_c_leaves_no_answer(11.5e3, 25ms, {0ms, 40ms, 400ms});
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

// Ctrl+C on a link fast enough to be paced in big slices, a little way off, at moments all through the run: the
// answers in flight are taken first there too.
TEST(saver_on_a_slow_pty, ctrl_c_on_a_fast_link_a_little_way_off_leaves_no_answer_for_the_shell) {
    ctrl_c_leaves_no_answer(100e3, 50ms, {0ms, 40ms, 400ms, 1400ms, 2800ms});
}

// A link that slows 2.5 s into the run to a tenth or less of its rate, as a mobile link does that loses its signal,
// the key at about 5 s: the banner comes within the promise at the new rate, and the shell gets the key at most,
// never a cursor report still on the link when the saver left.
TEST(saver_on_a_slow_pty, a_link_that_slows_after_the_start_ends_in_the_new_rate_s_time_and_leaves_only_the_key) {
    struct slowdown {
        const char* name;
        double before;  // bytes a second; 0: unlimited
        double after;
    };
    for (const slowdown& c : {slowdown{"unlimited, then 10 kB/s", 0, 10e3}, slowdown{"1 MB/s, then 20 kB/s", 1e6, 20e3},
                              slowdown{"11.5 kB/s, then 1.2 kB/s", 11.5e3, 1.2e3}}) {
        SCOPED_TRACE(c.name);
        pty::session s = pty::start({"/bin/sh", "-c", binary + then_the_shell_reads_until_told});
        slow_terminal t{s, c.before};
        t.run_for(2500ms);
        t.rate = c.after;
        t.run_for(2500ms);
        ASSERT_FALSE(said(s, "[status ")) << "the run ended by itself; the terminal's last bytes: " << last_bytes(s);
        const auto key = clock_type::now();
        (void)type_key_and_run(s, t, 20ms, 30s);
        ASSERT_TRUE(said(s, "[status 0]")) << "the run ended on the key; the terminal's last bytes: " << last_bytes(s);
        ASSERT_NE(t.banner_at, clock_type::time_point{}) << "the banner was drawn";
        const std::chrono::duration<double> banner = t.banner_at - key;
        std::cout << "  " << c.name << ": key to banner " << banner.count() << " s\n";
        // Under the emulator the program runs several times slower, and a link that slows from unlimited can still
        // hold a full pty at the key: there the bound is a full pty's time at the new rate.
        const bool emulated = binary.find("/emulated/") != std::string::npos;
        const double most = key_to_banner_bound(c.after, 0ms).count() + (emulated ? 20480 / c.after : 0.0);
        EXPECT_LE(banner.count(), most) << "key to banner, at the new rate";
        const shell_report r = what_the_shell_got(s, t, 10s);
        ASSERT_TRUE(r.came) << "the shell's report; the terminal's last bytes: " << last_bytes(s);
        EXPECT_TRUE(r.got.empty() || r.got == "q") << "the shell got \"" << r.shown << "\": the key at most";
        pty::end(s);
    }
}

// A terminal (or the link before it) that writes each answer in two parts 30 ms apart, the link unlimited and near,
// the terminal narrow or drawing the ambiguous-width glyphs wide: the parts are one answer. The run goes on until
// the key, and the shell gets the key at most, never an answer's part.
struct split_answers {
    const char* name;
    bool wide;
    int at;  // the second part from this byte on
};

void PrintTo(const split_answers& c, std::ostream* out) { *out << c.name; }

class saver_on_a_terminal_that_splits_its_answers : public testing::TestWithParam<split_answers> {};

TEST_P(saver_on_a_terminal_that_splits_its_answers, runs_until_the_key_and_leaves_no_part_for_the_shell) {
    const split_answers& c = GetParam();
    pty::session s = pty::start({"/bin/sh", "-c", binary + then_the_shell_reads_until_told});
    slow_terminal t{s, 0, manner::split, 0ms, 30ms, c.at};
    t.wide = c.wide;
    t.run_for(3000ms);
    EXPECT_GE(t.requests, 1) << "the terminal was asked";
    ASSERT_FALSE(said(s, "[status ")) << "the run ended by itself, before the key; the terminal's last bytes: "
                                      << last_bytes(s);
    (void)type_key_and_run(s, t, 20ms, 8s);
    ASSERT_TRUE(said(s, "[status 0]")) << "the run ended on the key; the terminal's last bytes: " << last_bytes(s);
    const shell_report r = what_the_shell_got(s, t, 5s);
    ASSERT_TRUE(r.came) << "the shell's report; the terminal's last bytes: " << last_bytes(s);
    EXPECT_TRUE(r.got.empty() || r.got == "q") << "the shell got \"" << r.shown << "\": the key at most";
    pty::end(s);
}

INSTANTIATE_TEST_SUITE_P(
    unlimited_and_near, saver_on_a_terminal_that_splits_its_answers,
    testing::Values(split_answers{"narrow_after_esc", false, 1}, split_answers{"narrow_after_the_row", false, 4},
                    split_answers{"wide_after_esc", true, 1}, split_answers{"wide_after_the_row", true, 4}),
    [](const testing::TestParamInfo<split_answers>& info) { return std::string(info.param.name); });

// A slow link whose answer to one probe is held a moment, as a busy terminal holds it: the probe reads the link as
// slower than it is, and the frames still go on at that rate, probes and all, until the key ends the run.
TEST(saver_on_a_slow_pty, a_probe_answered_late_on_a_slow_link_slows_the_frames_but_never_stops_them) {
    pty::session s = pty::start({"/bin/sh", "-c", binary + then_the_shell_reads_until_told});
    // Row 10: the third of the pacing's requests, its first probe of a paced link's rate.
    slow_terminal t{s, 2.4e3, manner::stalled_row, 0ms, 300ms, 10};
    t.run_for(2500ms);
    ASSERT_EQ(t.how, manner::plain) << "the held answer went";
    const std::size_t before = s.output.size();
    t.run_for(3000ms);
    EXPECT_GT(s.output.size(), before + 1000) << "frames in the 3 s after the held answer";
    (void)type_key_and_run(s, t, 20ms, 20s);
    EXPECT_TRUE(said(s, "[status 0]")) << "the run ended on the key; the terminal's last bytes: " << last_bytes(s);
    pty::end(s);
}
