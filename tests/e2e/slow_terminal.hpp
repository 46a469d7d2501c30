// A slow terminal on a pty of our own, played by the test at a rate, far away or in an odd manner, and the shell
// line around the saver that reports its status and what the terminal left for the shell.
#pragma once

#include "cp437.hpp"
#include "measure.hpp"
#include "pty.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace e2e::slow {

using namespace std::chrono_literals;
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
inline int ambiguous_wide(const std::string& glyph) {
    const auto lead = static_cast<unsigned char>(glyph[0]);
    if (lead < 0x80) { return 1; }
    char32_t u = lead & (0xFFU >> (glyph.size() + 1));
    for (std::size_t k = 1; k < glyph.size(); ++k) {
        u = (u << 6U) | (static_cast<unsigned char>(glyph[k]) & 0x3FU);
    }
    const int byte = nt_console::cp437::from_unicode(u);
    return byte >= 0 && nt_console::measure::ambiguous(static_cast<std::uint8_t>(byte)) ? 2 : 1;
}

// A terminal that takes `rate` bytes a second (0: all there is, at once) and answers CPR (CSI 6 n) with the cursor's
// row and column, DA1 (CSI c, CSI 0 c) with CSI ? 62 ; 22 c and DA2 (CSI > c, CSI > 0 c) with CSI > 0 ; 10 ; 1 c,
// once it has drawn everything before the request, in its manner. With `one_way`, it is that far from the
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
inline const std::string after_the_saver = "; echo \"[status $?]\"; sleep 10";

// The same status, then what the terminal sends for the next 2 s, read raw and shown in hex so that no byte of it
// acts on the terminal: what a shell after the saver would get.
inline const std::string then_the_shell_reads =
    "; echo \"[status $?]\"; stty -icanon -echo min 1 time 0; printf '[shell got %s]' \"$(timeout --foreground 2 cat "
    "| od -An -tx1 | tr -d ' \\n')\"; sleep 10";

inline bool said(const pty::session& s, const std::string& text) { return s.output.find(text) != std::string::npos; }

// The end of what the terminal got, for a failure's message.
inline std::string last_bytes(const pty::session& s) {
    return s.output.substr(s.output.size() > 300 ? s.output.size() - 300 : 0);
}

// Types the key, then plays the terminal `step` at a time until the shell reports the saver's status or `limit`
// has passed; returns the time from the key.
inline std::chrono::steady_clock::duration
type_key_and_run(pty::session& s, slow_terminal& t, std::chrono::milliseconds step, std::chrono::seconds limit) {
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
inline bool holds_a_report(const std::string& text) {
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

inline std::size_t waiting_input(const pty::session& s) {
    int count = 0;
    (void)ioctl(s.slave, FIONREAD, &count);
    return static_cast<std::size_t>(count);
}

// The same status, then what the terminal sends until the test types `~`, read raw and shown in hex: what a shell
// after the saver gets. The test types it once all the saver sent has been drawn and any answer to it has had time
// to come back, however slow the link: the report then holds every answer left behind, and only those.
inline const std::string then_the_shell_reads_until_told =
    "; echo \"[status $?]\"; stty -icanon -echo min 1 time 0; printf '[shell got %s]' \"$(bash -c 'IFS= read -r -d "
    "\"~\" -t 30 got; printf %s \"$got\"' | od -An -tx1 | tr -d ' \\n')\"; sleep 10";

struct shell_report {
    bool came{false};
    std::string got;    // the bytes
    std::string shown;  // the same, printable
};

// Plays the terminal until the shell's status has been drawn, then for a round trip and a moment more, so that the
// answers to the last of the saver's requests come; then ends the shell's read and returns what it got.
inline shell_report what_the_shell_got(pty::session& s, slow_terminal& t, std::chrono::seconds limit) {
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
inline constexpr double closing_bytes = 2837;
inline std::chrono::duration<double> key_to_banner_bound(double rate, std::chrono::milliseconds one_way) {
    const double closing = rate > 0 ? closing_bytes / rate : 0;
    return 2 * std::chrono::duration<double>(one_way) + std::chrono::duration<double>(1.25 * closing + 0.15);
}

}  // namespace e2e::slow
