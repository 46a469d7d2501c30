// The POSIX terminal back-end's seam: the console operations over a Windows-style screen buffer kept in memory as
// the truth, rendered on the terminal behind standard output with VT sequences; start-up and the end. The terminal
// mode, the keyboard, the writer and the pacing are rooms of their own.
#include "backend.hpp"

#include "answers.hpp"
#include "backend_posix.hpp"
#include "charset.hpp"
#include "clock.hpp"
#include "key_decoder.hpp"
#include "keyboard.hpp"
#include "measure.hpp"
#include "pacing.hpp"
#include "rest.hpp"
#include "screen_model.hpp"
#include "terminal_mode.hpp"
#include "vt_render.hpp"
#include "writer.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace nt_console::backend {

namespace {
namespace keyboard = posix::keyboard;
namespace writer = posix::writer;
namespace answers = posix::answers;
namespace terminal_mode = posix::terminal_mode;

constexpr handle stdout_handle{1};
constexpr std::int16_t default_columns = 80;
constexpr std::int16_t default_rows = 25;
double refresh_interval_s = refresh_seconds;     // refresh_every() sets another for the benchmarks
constexpr unsigned polls_per_clock_check = 256;  // the display clock is read once per this many polls
unsigned polls_unclocked = polls_per_clock_check - 1;

int attached_keyboard = -1;  // attach(): the keyboard to use in place of the controlling terminal
bool stdout_terminal = false;
bool output_broken = false;  // a write to the terminal failed: it is gone
model::screen_buffer screen{};
vt::terminal_state shown{};
cp437::encoding glyph_forms = cp437::utf8;  // the terminal's character set, as the locale names it at start-up
std::string pending;
double last_refresh = 0;
rest::state resting{};  // when the key poll rests between refreshes

bool started = false;

// Whether answers to our requests would reach our keyboard: the keyboard is the output's own terminal. A keyboard
// opened as /dev/tty stats as that name, not as the terminal: the controlling terminal is the one whose session is
// ours, and no other terminal has that session.
bool answers_reach_us() {
    const int key_fd = keyboard::fd();
    const int out_fd = writer::output();
    if (key_fd < 0 || isatty(key_fd) == 0) { return false; }
    struct stat keyboard_stat {};
    struct stat output_stat {};
    if (fstat(key_fd, &keyboard_stat) == 0 && fstat(out_fd, &output_stat) == 0 &&
        keyboard_stat.st_rdev == output_stat.st_rdev) {
        return true;
    }
    const pid_t keyboard_session = tcgetsid(key_fd);
    return keyboard_session != -1 && keyboard_session == tcgetsid(out_fd);
}

// Where a request leaves the terminal's cursor: a position report moves it there first.
void cursor_at(std::int16_t x, std::int16_t y) {
    if (x < 0) { return; }
    shown.cursor_known = true;
    shown.wrap_row = -1;
    shown.x = x;
    shown.y = y;
}

// The measurement of the terminal (measure.hpp): the probes go behind the first request, their reports come among
// the answers, and the glyph forms and the wrap follow the findings.
std::vector<measure::probe> probes_sent;
measure::findings findings = measure::before_reports({});
measure::glyph_plan glyph_plan{};
double measured_before = -1;  // the link's bytes sent when the probes went: an answer to a later request ends them

void follow_findings() {
    const measure::glyph_plan next = measure::plan(findings, glyph_forms);
    if (measure::needs_repaint(glyph_plan, next)) {
        vt::forget(shown);  // frames went out in forms the terminal draws otherwise: all of them again
        model::touch_all(screen);
    }
    glyph_plan = next;
    shown.glyphs = &glyph_plan.forms;
    shown.wrap = glyph_plan.wrap;
}

// The probes, after the first request: it tells that the terminal answers, and they follow it at once.
void send_probes_after(std::string& out) {
    probes_sent = measure::probes(screen.columns, screen.rows, glyph_forms);
    findings = measure::before_reports(probes_sent);
    out += measure::probe_bytes(probes_sent);
    // They moved the cursor, set colours and drew on a few cells: those cells go again.
    shown.cursor_known = false;
    shown.wrap_row = -1;
    shown.attribute = vt::unknown;
    for (const measure::probe& p : probes_sent) {
        for (int k = 0; k < p.cells && p.column - 1 + k < screen.columns; ++k) {
            const auto i = static_cast<std::size_t>((p.row - 1) * screen.columns + p.column - 1 + k);
            if (i < shown.cells.size()) { shown.cells[i] = vt::unknown; }
            if (i < screen.cells.size()) { screen.cells[i].dirty = 1; }
        }
    }
    follow_findings();
}

void note_probes(const pacing::state& link) {
    const double now = posix::monotonic_seconds();
    for (std::size_t k = 0; k < probes_sent.size(); ++k) {
        const measure::probe& p = probes_sent[k];
        pacing::request r{};
        r.what = pacing::kind::measure;
        r.row = static_cast<std::int16_t>(p.row);
        r.column = static_cast<std::int16_t>(p.last_row);
        r.probe = static_cast<std::uint16_t>(k);
        r.sent = now;
        r.total = link.sent_total;
        pacing::note_request(answers::link(), r);
    }
    measured_before = link.sent_total;
}

// Takes the reports that came. Once a request sent after the probes has been answered, or the terminal has never
// answered and counts as silent, a report still missing is not coming: what it asked is drawn as before.
void take_reports() {
    bool changed = false;
    pacing::report r{};
    while (answers::next_report(r)) {
        changed = measure::take_report(findings, probes_sent, r.row, r.column) || changed;
    }
    const pacing::state& link = answers::link();
    const bool past = (link.answered && link.drawn_total > measured_before) || (link.silent && !link.answered);
    if (!measure::settled(findings) && (past || probes_sent.empty())) {
        measure::give_up(findings);
        changed = true;
    }
    if (changed) { follow_findings(); }
}

// A refresh has rendered its cells, `cells` bytes of them: it counts as the last, unless it is due again at once.
void rendered(const pacing::refresh_plan& plan, std::size_t cells) {
    if (!plan.due_again) { last_refresh = posix::monotonic_seconds(); }
    rest::refreshed(resting, shown.marks.size(), cells, plan.budget, answers::link().pace == pacing::mode::paced);
}

// The terminal took only the first `taken` bytes of the cells: the rest go again, and its room ran out.
void take_back(std::size_t taken) {
    vt::take_back(screen, shown, taken);
    rest::refreshed(resting, shown.marks.size(), taken, taken, answers::link().pace == pacing::mode::paced);
}

// Brings the terminal up to the model. A frame refresh (`whole` false) takes what the terminal takes now, within the
// budget, gives back to the model what it could not send, and is paced as the terminal's answers say; a whole one
// sends everything, waiting for room.
void refresh(bool park, bool whole) {
    if (!stdout_terminal || output_broken) { return; }
    if (whole && !writer::send_carried()) {
        output_broken = true;
        return;
    }
    pacing::state& link = answers::link();
    pacing::refresh_plan plan;
    if (!whole) {
        if (pacing::unprobed(link) && screen.touched) {
            // Requests only in a job of a shell: a host that starts us straight on a pty of its own, as the session
            // leader (GNU screen's blanker), may pass our bytes to its terminal and take the answers as a key.
            const bool in_a_job = getsid(0) != getpid();
            const bool key_already = keyboard::bytes_waiting() > 0;
            pacing::begin(link, in_a_job && answers_reach_us() && !key_already);
        }
        plan = answers::plan_refresh();
        if (!plan.go) { return; }  // still due: the next clock check looks again
    }
    if (terminal_mode::take_repaint()) {
        vt::forget(shown);
        model::touch_all(screen);
    }
    pending += plan.before;
    cursor_at(plan.before_x, plan.before_y);
    const bool probing_now = !plan.before.empty() && link.first_due;
    if (probing_now) {
        send_probes_after(pending);
    } else {
        take_reports();
    }
    const std::size_t before = pending.size();
    vt::render(screen, shown, pending, park, plan.budget);
    const std::size_t cells = pending.size() - before;
    const bool after = pacing::after_goes(plan, cells);
    if (after) { pending += plan.after; }
    rendered(plan, cells);
    if (pending.empty()) { return; }
    if (whole) {
        if (!writer::send_whole(pending.data(), pending.size())) { output_broken = true; }
    } else {
        std::size_t taken_at_once = 0;
        bool ok = true;
        const std::size_t sent =
            writer::send_refresh(pending.data(), pending.size(), keyboard::fd(), taken_at_once, ok);
        if (!ok) { output_broken = true; }
        plan.before_extra = probing_now ? before - plan.before.size() : 0;  // the probes, behind the first request
        answers::refresh_sent(plan, sent, cells, taken_at_once);
        if (probing_now && sent >= before) { note_probes(link); }
        if (sent < before + cells) {
            take_back(sent > before ? sent - before : 0);
        } else if (after && sent == pending.size()) {
            cursor_at(plan.after_x, plan.after_y);
        } else if (after) {
            shown.cursor_known = false;  // the request went in part: its move perhaps
            shown.wrap_row = -1;
        }
    }
    pending.clear();
}

// The time between two refreshes: shorter on a paced link.
double interval_now() {
    return answers::link().pace == pacing::mode::paced ? paced_refresh_seconds : refresh_interval_s;
}

bool refresh_due() {
    return posix::monotonic_seconds() - last_refresh >= interval_now() || terminal_mode::repaint_pending() ||
           pacing::probe_wanted(answers::link());
}

// The terminal's size as the buffer size; a terminal that reports none counts as 80 by 25.
bool terminal_size(std::int16_t& columns, std::int16_t& rows) {
    winsize size{};
    if (ioctl(writer::output(), TIOCGWINSZ, &size) != 0) { return false; }
    constexpr unsigned short largest = 32767;
    columns = size.ws_col == 0 ? default_columns : static_cast<std::int16_t>(std::min(size.ws_col, largest));
    rows = size.ws_row == 0 ? default_rows : static_cast<std::int16_t>(std::min(size.ws_row, largest));
    return true;
}

bool on_terminal(handle h) { return h == stdout_handle && stdout_terminal; }

bool write_plain(int fd, char c) {
    if (c == '\n') { return writer::send(fd, "\r\n", 2); }
    return writer::send(fd, &c, 1);
}

// The key poll's rest once the frames are enough (rest.hpp): true when input came meanwhile.
bool rest_a_while(bool unread) {
    const bool urgent = terminal_mode::repaint_pending() || pacing::probe_wanted(answers::link());
    const double interval = interval_now();
    const int ms =
        rest::wait_ms(resting, posix::monotonic_seconds(), last_refresh + interval, interval, urgent, unread);
    return ms > 0 && keyboard::rest(ms, !unread);
}

int second_code = -1;        // an extended key's code, for the read after its marker 0
bool input_on_hold = false;  // input waits that may be an answer's start: looked at again at the clock checks

// One byte for the key decoder: the keys taken among answers first, then the keyboard.
int keyboard_byte(bool timed) {
    if (answers::keys_taken()) { return answers::next_taken(); }
    return keyboard::byte(timed);
}
}  // namespace

void attach(int keyboard, int output) {
    attached_keyboard = keyboard;
    writer::aim(output);
}

void stay_awake(bool awake) { resting.awake = awake; }

void refresh_every(double seconds) { refresh_interval_s = seconds; }

void start() {
    if (started) { return; }
    started = true;
    stdout_terminal = isatty(writer::output()) != 0;
    std::int16_t columns = default_columns;
    std::int16_t rows = default_rows;
    if (stdout_terminal) {
        (void)terminal_size(columns, rows);
        // The character set, as terminal programs read it from the locale.
        glyph_forms = charset::glyph_forms(charset::locale_codeset());
    }
    model::reset(screen, columns, rows, 0x07);
    rest::reset(resting, screen.cells.size());
    vt::forget(shown);
    probes_sent.clear();
    findings = measure::before_reports({});
    measured_before = -1;
    glyph_plan = measure::plan(findings, glyph_forms);
    shown.glyphs = &glyph_plan.forms;
    shown.wrap = glyph_plan.wrap;
    shown.next_cell = 0;
    answers::reset(columns, rows);
    if (stdout_terminal) { writer::open(); }
    polls_unclocked = polls_per_clock_check - 1;
    terminal_mode::install_handlers();  // first: from the moment the mode changes, an ending signal restores it
    keyboard::open(attached_keyboard);
    terminal_mode::take(keyboard::fd());
    keyboard::start_watcher();
}

void finish() {
    if (!started) { return; }
    started = false;
    if (!measure::settled(findings)) {
        // The key came before the reports: the closing is spaces and ASCII, and needs none of the glyphs still in
        // doubt, only the corner, which an erase blanks whether the terminal defers the wrap or not. It goes at once;
        // the reports still coming are taken with the other answers after it.
        take_reports();
        const bool wrap_unknown = findings.wraps_at_once == measure::verdict::unknown;
        measure::give_up(findings);
        follow_findings();
        if (wrap_unknown) { shown.wrap = vt::wrap_mode::immediate; }
    }
    // mlterm paints a pixel beyond each cell: the frames' colours would stay round the bottom-right cell, which they
    // never reach and the start wrote once, unless the closing writes it again.
    if (!screen.cells.empty()) { vt::forget_cell(screen, shown, screen.cells.size() - 1); }
    refresh(true, true);  // a whole refresh sends a carried rest first
    if (stdout_terminal && !output_broken) {
        (void)tcdrain(writer::output());  // what we wrote has reached the terminal before we go
    }
    answers::settle();  // in the run's mode still, so no answer is echoed or left for the shell
    terminal_mode::give_back();
    keyboard::stop_watcher();
    terminal_mode::uninstall_handlers();
    keyboard::close();
    writer::close();
}

void give_back() {
    // finish() gave the terminal its mode back already: the failure report after it is plain text.
}

handle output_handle() {
    if (fcntl(writer::output(), F_GETFD) == -1) { return invalid_handle; }
    return stdout_handle;
}

bool query_buffer(handle h, buffer_info& out) {
    if (!on_terminal(h)) { return false; }
    // The size is the terminal's, as SIGWINCH last told: asking the terminal at every query would cost a system
    // call three times a frame.
    if (terminal_mode::take_size_change()) {
        std::int16_t columns = 0;
        std::int16_t rows = 0;
        if (!terminal_size(columns, rows)) {
            terminal_mode::want_size();
            return false;
        }
        if (columns != screen.columns || rows != screen.rows) {
            model::resize(screen, columns, rows);  // terminals reflow or clear on resize: the next refresh repaints
            rest::resize(resting, screen.cells.size());
            vt::forget(shown);
            pacing::resize(answers::link(), columns, rows);
        }
    }
    model::describe(screen, out);
    return true;
}

bool query_cursor(handle h, cursor_info& out) {
    if (!on_terminal(h)) { return false; }
    out = screen.cursor_record;
    return true;
}

bool set_cursor_info(handle h, const cursor_info& in) { return on_terminal(h) && model::set_cursor_info(screen, in); }

bool set_position(handle h, coord at) { return on_terminal(h) && model::set_position(screen, at); }

bool set_attribute(handle h, std::uint16_t word) {
    if (!on_terminal(h)) { return false; }
    model::set_attribute(screen, word);
    return true;
}

bool fill_attribute(handle h, std::uint16_t word, std::uint32_t count, coord start, std::uint32_t& done) {
    if (!on_terminal(h)) { return false; }
    done = model::fill_attribute(screen, word, count, start);
    return true;
}

bool fill_character(handle h, char c, std::uint32_t count, coord start, std::uint32_t& done) {
    if (!on_terminal(h)) { return false; }
    done = model::fill_character(screen, static_cast<std::uint8_t>(c), count, start);
    return true;
}

bool key_waiting() {
    if (second_code >= 0 || key_decoder::holding() || answers::keys_taken()) {
        return true;  // a keystroke already taken, not yet read
    }
    // While a few bytes wait to show whether they are a key or an answer's start, only the clock checks look again.
    bool look = (!keyboard::watching() || keyboard::flagged()) && !input_on_hold;
    const bool enough = rest::frame(resting);  // then every poll checks the clock, and rests
    if (++polls_unclocked >= polls_per_clock_check || enough) {
        polls_unclocked = 0;
        const bool due = refresh_due();
        if (due) {
            rest::tried(resting, posix::monotonic_seconds());
            refresh(false, false);
        }
        // At display rate a poll also notices a terminal that hung up without a signal; bytes held or unread are
        // looked at again at every clock check, and once the frames are enough the poll looks, then rests.
        look = look || due || enough || input_on_hold || pacing::holding(answers::link());
    }
    if (keyboard::fd() < 0 || keyboard::gone() || output_broken) {
        return true;  // no keyboard, or a terminal that is gone: no key can ever come, so the run ends
    }
    if (!look) { return false; }
    keyboard::input in = keyboard::poll_now();
    if (in == keyboard::input::none && !pacing::holding(answers::link())) {
        keyboard::watch_again();  // nothing waits (any more): watch again
        input_on_hold = false;
        if (!rest_a_while(false)) { return false; }
        in = keyboard::gone() ? keyboard::input::gone : keyboard::input::waiting;  // it came during the rest
    }
    if (in != keyboard::input::gone) {
        const answers::verdict v = answers::look_at_input();
        input_on_hold = v == answers::verdict::on_hold;
        if (v != answers::verdict::key) {
            if (input_on_hold || pacing::holding(answers::link())) { (void)rest_a_while(true); }
            return false;  // answers only, read and taken, or not yet told apart
        }
    }
    // The flag stays raised, also when this poll came before the watcher saw the key: the key stays waiting, and
    // every later poll must see it too.
    // No refresh here: the closing comes next, drawn against what the terminal shows, and a refresh of frames now
    // would only hold it up.
    keyboard::flag();
    return true;
}

int read_key() {
    if (second_code >= 0) {
        const int code = second_code;
        second_code = -1;
        return code;
    }
    refresh(false, true);  // the program is about to wait: what it drew goes out first
    answers::settle();     // and no answer still coming is read as a key
    for (;;) {
        const key_decoder::keystroke key = key_decoder::decode();
        switch (key.what) {
        case key_decoder::kind::character:
            return key.code;
        case key_decoder::kind::extended:
            second_code = key.code;
            return 0;
        case key_decoder::kind::nothing:
            break;  // taken whole, typed nothing: wait for the next keystroke
        case key_decoder::kind::end:
            return -1;  // no keyboard, or one that is gone
        }
    }
}

bool beep() {
    if (keyboard::fd() < 0) { return false; }  // no terminal to ring
    if (stdout_terminal && !output_broken && !writer::send_carried()) { output_broken = true; }
    return writer::send(keyboard::fd(), "\a", 1);
}

bool write_stdout(char c) {
    if (!stdout_terminal) { return write_plain(writer::output(), c); }
    if (output_broken) { return false; }
    if (c == '\n') {
        model::put(screen, '\r');
        model::put(screen, '\n');
    } else {
        model::put(screen, static_cast<std::uint8_t>(c));
    }
    return true;
}

bool write_stderr(char c) {
    refresh(false, true);  // what standard output drew comes first on a shared terminal
    return write_plain(STDERR_FILENO, c);
}

}  // namespace nt_console::backend

// The decoder reads the keyboard through the back-end.
int nt_console::key_decoder::next_byte(wait how) { return backend::keyboard_byte(how == wait::timed); }
