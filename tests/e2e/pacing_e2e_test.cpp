// The real program on a slow pty of our own, started from a shell as a user starts it: a terminal that answers DA1
// paces the refreshes and takes the key with the answers; one that never answers leaves the key waiting.
#include "pty.hpp"

#include <chrono>
#include <deque>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
namespace pty = e2e::pty;

namespace {
const std::string binary = ORVEXSS_BINARY;
const std::string request = "\x1b[c";

// A terminal that takes `rate` bytes a second and, when `answering`, answers each DA1 request once it has read it.
// With `in_packets` it sits behind a link as ssh makes one: whatever the pty holds is read at once and queued in
// packets, however much there is, and the terminal sees a packet, answers and all, only once the whole of it has
// crossed the link at `rate`.
struct slow_terminal {
    pty::session& s;
    double rate;
    bool answering;
    int requests{0};
    std::string tail;  // the last bytes read, for a request split between two reads
    bool in_packets{false};
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> link{};  // arrival, bytes

    void draw(const std::string& bytes) {
        s.output += bytes;
        std::string seen = tail + bytes;
        for (std::size_t at = seen.find(request); at != std::string::npos; at = seen.find(request, at + 1)) {
            ++requests;
            if (answering) { pty::type(s, "\x1b[?62;22c"); }
        }
        tail = seen.substr(seen.size() >= 2 ? seen.size() - 2 : 0);
    }

    // Bytes read from the pty but still on the link.
    [[nodiscard]] std::size_t on_the_link() const {
        std::size_t bytes = 0;
        for (const auto& packet : link) {
            bytes += packet.second.size();
        }
        return bytes;
    }

    void run_packets_for(std::chrono::milliseconds time) {
        const auto end = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(1ms);
            const auto now = std::chrono::steady_clock::now();
            while (!link.empty() && link.front().first <= now) {
                draw(link.front().second);
                link.pop_front();
            }
            pollfd p{s.master, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) { continue; }
            std::string bytes(65536, '\0');
            const ssize_t n = read(s.master, bytes.data(), bytes.size());
            if (n <= 0) { return; }
            bytes.resize(static_cast<std::size_t>(n));
            const auto from = link.empty() ? now : std::max(now, link.back().first);
            link.emplace_back(from + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(static_cast<double>(n) / rate)),
                              std::move(bytes));
        }
    }

    void run_for(std::chrono::milliseconds time) {
        if (in_packets) {
            run_packets_for(time);
            return;
        }
        const auto end = std::chrono::steady_clock::now() + time;
        double allowance = 0;
        auto last = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(1ms);
            const auto now = std::chrono::steady_clock::now();
            allowance = std::min(allowance + rate * std::chrono::duration<double>(now - last).count(), rate / 1000 + 1);
            last = now;
            const auto wanted = static_cast<std::size_t>(allowance);
            pollfd p{s.master, POLLIN, 0};
            if (wanted == 0 || poll(&p, 1, 0) <= 0) { continue; }
            std::string bytes(wanted, '\0');
            const ssize_t n = read(s.master, bytes.data(), wanted);
            if (n <= 0) { return; }
            bytes.resize(static_cast<std::size_t>(n));
            allowance -= static_cast<double>(n);
            draw(bytes);
        }
    }
};

// The shell's line after the saver: its exit status, then what it finds waiting on the terminal.
const std::string after_the_saver = "; echo \"[status $?]\"; sleep 10";

bool said(const pty::session& s, const std::string& text) { return s.output.find(text) != std::string::npos; }

// The end of what the terminal got, for a failure's message.
std::string last_bytes(const pty::session& s) {
    return s.output.substr(s.output.size() > 300 ? s.output.size() - 300 : 0);
}

// Types the key, then plays the terminal `step` at a time until the shell reports the saver's status or `limit`
// has passed; returns the time from the key.
std::chrono::steady_clock::duration type_key_and_run(pty::session& s, slow_terminal& t, std::chrono::milliseconds step,
                                                     std::chrono::seconds limit) {
    pty::type(s, "q");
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

std::size_t waiting_input(const pty::session& s) {
    int count = 0;
    (void)ioctl(s.slave, FIONREAD, &count);
    return static_cast<std::size_t>(count);
}
}  // namespace

// A terminal that drains 20 kB a second and answers: the refreshes go one at a time, each ended by a request; the
// key that comes among the answers ends the run and is taken with them, and no answer is left for the shell.
// Behind ssh's packets too, where the first answers come together and only the time to them shows the link.
TEST(saver_on_a_slow_pty, an_answering_terminal_paces_the_run_and_leaves_nothing_for_the_shell) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        pty::session s = pty::start({"/bin/sh", "-c", binary + after_the_saver});
        slow_terminal t{s, 20e3, true, 0, ""};
        t.in_packets = round % 2 == 1;
        t.run_for(std::chrono::milliseconds(1200 + 150 * round));  // the key at a different moment each round
        const int requests = t.requests;
        EXPECT_GT(requests, 4) << "paced refreshes each end with a request";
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
        EXPECT_EQ(s.output.find("62;22c"), std::string::npos) << "an answer reached the shell's terminal";
        EXPECT_EQ(waiting_input(s), 0U) << "neither the key nor an answer is left on the terminal";
        pty::end(s);
    }
}

// Behind a link faster than pacing is for, yet slower than the frames, where ssh would queue all the pty holds:
// the run goes free and the key stays, and the refreshes take no more than the probes showed the link takes.
TEST(saver_on_a_slow_pty, a_link_slower_than_the_frames_queues_no_more_than_a_few_refreshes) {
    pty::session s = pty::start({"/bin/sh", "-c", binary + after_the_saver});
    slow_terminal t{s, 300e3, true, 0, ""};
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
    slow_terminal t{s, 200e3, false, 0, ""};
    t.run_for(1500ms);
    EXPECT_GE(t.requests, 1);
    EXPECT_GT(s.output.size(), 100'000U) << "frames went on without answers";
    const auto taken = type_key_and_run(s, t, 20ms, 10s);
    ASSERT_TRUE(said(s, "[status 0]"));
    EXPECT_LT(taken, 2s);
    EXPECT_EQ(waiting_input(s), 1U) << "the key is left for the shell";
    pty::end(s);
}

// A key typed before the terminal has answered at all, on a terminal that never does: the end waits no longer
// than the bounded wait, and the key stays.
TEST(saver_on_a_slow_pty, a_key_before_any_answer_stays_and_costs_at_most_the_bounded_wait) {
    pty::session s = pty::start({"/bin/sh", "-c", binary + after_the_saver});
    slow_terminal t{s, 1e6, false, 0, ""};
    while (t.requests == 0 && s.output.size() < 100'000) {
        t.run_for(5ms);
    }
    const auto taken = type_key_and_run(s, t, 10ms, 10s);
    ASSERT_TRUE(said(s, "[status 0]"));
    EXPECT_LT(taken, 1500ms);
    EXPECT_EQ(waiting_input(s), 1U);
    pty::end(s);
}
