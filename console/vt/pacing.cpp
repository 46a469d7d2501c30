// Pacing by the terminal's answers: the requests counted until their answers come, the answers told from keys in
// the keyboard's bytes and matched to their requests, and the waits at the end. Pure decisions over the pacing
// state.
//
// The requests are cursor-position reports at cells of our choosing, below the first row (a report on the first row
// reads like a modified F3): CUP to the cell, then CSI 6 n, answered CSI row ; column R. The cell tells which
// request an answer belongs to, so a late, stalled or doubled answer is known for what it is whenever it comes.
#include "pacing.hpp"

#include "pacing_detail.hpp"
#include "replies.hpp"

#include <algorithm>
#include <string_view>

namespace nt_console::pacing {

using namespace detail;

namespace detail {
double echo_window(const state& s) { return std::max(echo_least_s, 2 * s.shortest_trip); }

bool echo_may_come(const state& s, double now) {
    return s.last_answer >= 0 && (s.doubles || s.answers_taken < 3) && now < s.last_answer + echo_window(s);
}

bool open(const state& s, const request& r, double now) {
    return r.copies == 0 || (s.doubles && r.copies == 1 && now < r.answered + echo_window(s));
}
}  // namespace detail

namespace {
bool any_open(const state& s, double now) {
    for (std::size_t i = 0; i < s.outstanding; ++i) {
        if (open(s, s.out[i], now)) { return true; }
    }
    return false;
}

void remove(state& s, std::size_t i) {
    std::copy(s.out.begin() + static_cast<std::ptrdiff_t>(i + 1),
              s.out.begin() + static_cast<std::ptrdiff_t>(s.outstanding),
              s.out.begin() + static_cast<std::ptrdiff_t>(i));
    --s.outstanding;
}

// Forgets what no answer can come for any more: doubles that did not come within their window.
void drop_settled(state& s, double now) {
    for (std::size_t i = s.outstanding; i-- > 0;) {
        if (!open(s, s.out[i], now)) { remove(s, i); }
    }
}

// The cell of the tag-th request, 1-based: rows below the caller's own, columns from the left.
void tag_cell(const state& s, std::uint16_t tag, int& row, int& column) {
    int first = first_tag_row;
    int count = std::min(tag_rows, s.rows - first_tag_row + 1);
    if (count < 1) {  // a short terminal: any row but the first
        first = 2;
        count = std::max(1, s.rows - 1);
    }
    const int columns = std::max(1, std::min(tag_columns, static_cast<int>(s.columns)));
    row = first + tag % count;
    column = 1 + (tag / count) % columns;
}

void append_number(std::string& out, int n) { out += std::to_string(n); }

void remember(state& s, const request& r) {
    s.recent[s.recent_next] = static_cast<std::int32_t>(r.row) << 16 | static_cast<std::uint16_t>(r.column);
    s.recent_next = (s.recent_next + 1) % recent_tags;
}

bool recently_answered(const state& s, int row, int column) {
    const std::int32_t cell = static_cast<std::int32_t>(row) << 16 | static_cast<std::uint16_t>(column);
    return std::find(s.recent.begin(), s.recent.end(), cell) != s.recent.end();
}

// A terminal answers in order: requests sent before one just answered, and not answered yet, were lost.
void drop_lost(state& s, double sent) {
    for (std::size_t j = s.outstanding; j-- > 0;) {
        if (s.out[j].copies == 0 && s.out[j].sent < sent) { remove(s, j); }
    }
}

// One copy of the answer to out[i].
void copy_came(state& s, std::size_t i, double now) {
    request& r = s.out[i];
    ++r.copies;
    if (r.copies == 1) {
        ++s.answers_taken;
        r.answered = now;
        learn(s, r, now);
        if (r.what == kind::position) { remember(s, r); }
    } else {
        s.doubles = true;
        s.last_answer = now;
    }
    const double sent = r.sent;
    if (r.copies >= (s.doubles ? 2 : 1)) { remove(s, i); }
    drop_lost(s, sent);
}

// A whole answer: matched to the request it answers, if any; else a late double or a stray, taken all the same.
void answer_came(state& s, const replies::classified& answer, double now, std::vector<report>* reports) {
    const int row = answer.row;
    const int column = answer.column;
    if (answer.report) {
        for (std::size_t i = 0; i < s.outstanding; ++i) {
            const request& r = s.out[i];
            if (r.what == kind::position && r.row == row && r.column == column) {
                copy_came(s, i, now);
                return;
            }
        }
        for (std::size_t i = 0; i < s.outstanding; ++i) {
            const request& r = s.out[i];
            // A report tells its probe by its row alone: while a request sent before the probe awaits its answer,
            // the report is an older one's (a probe sent before a stop), since a terminal answers in order.
            if (r.what == kind::position && r.copies == 0) { break; }
            if (r.what == kind::measure && r.copies == 0 && row >= r.first_row && row <= r.last_row) {
                if (reports != nullptr) {
                    reports->push_back(report{r.probe, static_cast<std::int16_t>(std::min(row, 32767)),
                                              static_cast<std::int16_t>(std::min(column, 32767))});
                }
                copy_came(s, i, now);
                return;
            }
        }
        if (recently_answered(s, row, column)) { s.doubles = true; }
    }
    s.last_answer = now;  // a stray or a late double: the terminal is there, and another may follow
}

// The rest of an answer that outgrew what is held, up to its last byte: how many of the `length` bytes are its own.
std::size_t drop_overlong(state& s, const char* bytes, std::size_t length) {
    std::size_t at = 0;
    while (s.dropping_answer && at < length) {
        bool taken = false;
        s.dropping_answer = replies::answer_goes_on(static_cast<unsigned char>(bytes[at]), taken);
        at += taken ? 1 : 0;
    }
    return at;
}

// Splits what is held and `bytes`: answers taken, keys to `keys` (when given), in order. Returns the answers.
int take(state& s, const char* bytes, std::size_t length, double now, std::string* keys, std::vector<report>* reports) {
    // An answer counts from when its first byte came: the rest of one cut in two may come a round trip later.
    if (s.held_length == 0) { s.held_since = s.unread_since >= 0 ? s.unread_since : now; }
    s.unread_since = -1;
    int answers = 0;
    std::size_t at = 0;
    for (;;) {
        at += drop_overlong(s, bytes + at, length - at);
        while (at < length && s.held_length < most_held) {
            s.held[s.held_length++] = bytes[at++];
        }
        if (s.held_length == 0) { break; }
        replies::classified k = replies::classify(s.held.data(), s.held_length);
        std::size_t taken = k.length;
        if (k.what == replies::reading::more || k.what == replies::reading::sure) {
            const bool full = s.held_length == most_held;
            const bool expired = k.what == replies::reading::more && now - s.held_since >= held_time(s, s.held_since) &&
                                 !(expected_start(s) && now - s.held_since < settle_most_s);
            if (!full && !expired) { break; }  // the rest may come
            taken = s.held_length;             // its rest never came, or a key's start is this long: keys
            if (full && k.what == replies::reading::sure) {
                k.what = replies::reading::answer;  // an answer longer than ours: dropped whole, its rest as it comes
                s.dropping_answer = true;
            }
        }
        if (k.what == replies::reading::answer) {
            ++answers;
            answer_came(s, k, s.held_since, reports);
        } else if (keys != nullptr) {
            keys->append(s.held.data(), taken);
        }
        std::copy(s.held.begin() + static_cast<std::ptrdiff_t>(taken),
                  s.held.begin() + static_cast<std::ptrdiff_t>(s.held_length), s.held.begin());
        s.held_length -= taken;
        s.held_since = now;
    }
    return answers;
}
}  // namespace

namespace detail {

void push(state& s, const request& r, double now) {
    drop_settled(s, now);
    if (s.outstanding == most_requests) { remove(s, 0); }  // never with one probe out at a time; a bound all the same
    s.out[s.outstanding++] = r;
}

// A cursor-position report at the next tag's cell; `x`, `y` get the cell, 0-based.
std::string position_request(const state& s, std::int16_t& x, std::int16_t& y) {
    int row = 0;
    int column = 0;
    tag_cell(s, s.next_tag, row, column);
    std::string bytes = "\x1b[";
    append_number(bytes, row);
    bytes += ';';
    append_number(bytes, column);
    bytes += 'H';
    bytes += replies::report_request;
    x = static_cast<std::int16_t>(column - 1);
    y = static_cast<std::int16_t>(row - 1);
    return bytes;
}

}  // namespace detail

void reset(state& s, std::int16_t columns, std::int16_t rows) {
    s = state{};
    s.recent.fill(-1);
    resize(s, columns, rows);
}

void resize(state& s, std::int16_t columns, std::int16_t rows) {
    s.columns = columns;
    s.rows = rows;
}

void note_request(state& s, const request& r) { push(s, r, r.sent); }

input_action on_input(state& s, std::size_t waiting, double now) {
    if (holding(s)) { return input_action::read; }
    drop_settled(s, now);
    const bool listening = any_open(s, now) || echo_may_come(s, now) || now < s.listen_until;
    if (!listening) {
        return input_action::key;  // no answer can be coming: a key, left waiting
    }
    if (waiting >= shortest_answer) { return input_action::read; }
    if (s.unread_since < 0) { s.unread_since = now; }
    return now - s.unread_since < hold_time_after_stop(s, s.unread_since) ? input_action::wait : input_action::key;
}

input_action on_input_ending(state& s, std::size_t waiting, double now) {
    if (s.held_length > 0 || waiting >= shortest_answer) { return input_action::read; }
    if (waiting > 0 && s.unread_since < 0) { s.unread_since = now; }  // since when a few bytes wait alone
    return input_action::wait;
}

bool holding(const state& s) { return s.held_length > 0 || s.dropping_answer; }

input_split take_input(state& s, std::string_view bytes, double now) {
    input_split split;
    split.answers = take(s, bytes.data(), bytes.size(), now, &split.keys, &split.reports);
    return split;
}

int take_answers(state& s, const char* bytes, std::size_t length, double now) {
    return take(s, bytes, length, now, nullptr, nullptr);
}

double settle_deadline(const state& s, double now) {
    if (!s.answered) {
        const double wait = s.first_sent < 0 ? now : s.first_sent + never_answered_s;
        // Bytes read and held that no key begins with (CSI ?, CSI >, the 8-bit CSI), from a terminal that has
        // answered only in forms of other kinds: an answer's start whose rest comes, however late. It is awaited as
        // long as during the run, past the end wait too, since it is no longer the shell's.
        if (s.held_length == 0 || replies::classify(s.held.data(), s.held_length).what != replies::reading::sure) {
            return wait;
        }
        return std::min(std::max(wait, s.held_since + held_time(s, s.held_since)), now + settle_most_s);
    }
    double deadline = now;
    for (std::size_t i = 0; i < s.outstanding; ++i) {
        const request& r = s.out[i];
        if (r.copies == 0) {
            // What was queued before it, and its burst: at the rate the probes show, or at the slowest link thought
            // of before they have.
            const double bytes = (r.queued + static_cast<double>(r.burst)) / (s.rate > 0 ? s.rate : least_rate);
            // A terminal that has answered more than its first request answers the rest. An answer later than its
            // trips and the rate explain, when the wait begins or during it, shows a link that slowed or stalled
            // since the rate was measured, whether or not the terminal counted as silent meanwhile: it comes behind
            // what the link holds. Each is awaited as long as the end waits at most, and the wait ends once all
            // have come; given up sooner, the answer would reach the shell.
            const bool answers_all = r.what == kind::position && answered_more(s);
            deadline =
                std::max(deadline, answers_all ? now + settle_most_s : r.sent + 2 * s.longest_trip + bytes + 0.3);
        }
    }
    if (echo_may_come(s, now)) { deadline = std::max(deadline, s.last_answer + echo_window(s)); }
    // An answer's start read and held: its rest is awaited as long as it would be during the run.
    if (s.held_length > 0) { deadline = std::max(deadline, s.held_since + held_time(s, s.held_since)); }
    return std::min(deadline, now + settle_most_s);
}

double signal_deadline(const state& s, double now) {
    if (!s.answered) { return settle_deadline(s, now); }
    // Each answer still out is waited for until its request is as old as the longest trip the terminal has shown,
    // and the time its bytes and those queued ahead of it take.
    double deadline = now;
    for (std::size_t i = 0; i < s.outstanding; ++i) {
        const request& r = s.out[i];
        if (r.copies != 0) { continue; }
        // A terminal that has stopped answering after its first request shows no rate its bytes would take: the
        // trip alone. One that answered more answers the rest, silent or not: its link has slowed, and the bytes
        // ahead still take their time.
        const double bytes = s.silent && !answered_more(s)
                                 ? 0
                                 : (r.queued + static_cast<double>(r.burst)) / (s.rate > 0 ? s.rate : least_rate);
        deadline = std::max(deadline, r.sent + s.longest_trip + bytes + 0.1);
    }
    if (s.held_length > 0) { deadline = std::max(deadline, s.held_since + s.longest_trip + 0.1); }
    // So do a few bytes alone, unread, while an answer is awaited: they may begin one (a doubled answer's second
    // copy, one cut in two), and once its rest has come it is read whole. Left unread, they would be the shell's,
    // which reads the terminal while we are stopped; a key among them stays the shell's.
    if (s.unread_since >= 0) { deadline = std::max(deadline, s.unread_since + s.longest_trip + 0.1); }
    return std::min(deadline, settle_deadline(s, now));
}

bool unsettled(const state& s, double now) { return any_open(s, now) || holding(s) || echo_may_come(s, now); }

void resumed(state& s, double now) {
    // An answer still on its way when the run stopped, later than the stop waited for, may come after the
    // continue: a few bytes that may begin one wait for its rest a while, and do not end the run. Only then: a key
    // held back meanwhile is read with any answer that comes, and is the shell's no more.
    if (s.answered && (any_open(s, now) || holding(s))) {
        s.listen_until = now + std::max(2 * s.longest_trip, echo_least_s);
    }
    // What was out when the run stopped was answered to the shell, which had the terminal meanwhile; what went
    // before the stop has been drawn since. The link may have changed: probe it afresh, as after a stall.
    settled(s);
    s.unread_since = -1;  // what waited unread at the stop was the shell's
    s.drawn_total = s.sent_total;
    s.drawn_at = now;
    s.probe_out = false;
    s.silent = false;
    s.stale_before = now;
    // A stop while the first probes were out: their answers went to the shell too, so the first request goes again.
    if (s.pace == mode::probing || (s.answered && (s.pace == mode::free || s.pace == mode::paced))) {
        s.pace = mode::probing;
        s.probes_seen = 0;
        s.first_due = true;
    }
}

void settled(state& s) {
    s.outstanding = 0;
    s.held_length = 0;
    s.dropping_answer = false;
    s.last_answer = -1;
}

}  // namespace nt_console::pacing
