// The POSIX terminal back-end's seam: the console operations over a Windows-style screen buffer kept in memory as
// the truth, shown on the terminal behind standard output with VT sequences; start-up and the end, the frame
// refreshes (planned by refresh.hpp, sent by the writer) and the key poll (keys taken from the keyboard, answers
// from the terminal set apart). The terminal mode, the keyboard, the writer and the answers have files of their own.
#include "backend.hpp"

#include "answers.hpp"
#include "backend_posix.hpp"
#include "charset.hpp"
#include "clock.hpp"
#include "key_decoder.hpp"
#include "keyboard.hpp"
#include "pacing.hpp"
#include "refresh.hpp"
#include "screen_model.hpp"
#include "signal_set.hpp"
#include "terminal_mode.hpp"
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
namespace signal_set = posix::signal_set;

constexpr handle stdout_handle{1};
constexpr std::int16_t default_columns = 80;
constexpr std::int16_t default_rows = 25;
constexpr unsigned polls_per_clock_check = 256;  // the display clock is read once per this many polls
unsigned polls_unclocked = polls_per_clock_check - 1;

int attached_keyboard = -1;  // attach(): the keyboard to use in place of the controlling terminal
bool stdout_terminal = false;
bool output_broken = false;  // a write to the terminal failed: it is gone
model::screen_buffer screen{};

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

refresh::state refreshes{};

// Whether the terminal may be probed at all. Requests only in a job of a shell: a host that starts us straight on
// a pty of its own, as the session leader (GNU screen's blanker), may pass our bytes to its terminal and take the
// answers as a key.
bool may_probe() {
    const bool in_a_job = getsid(0) != getpid();
    return in_a_job && answers_reach_us() && keyboard::bytes_waiting() == 0;
}

// The measurement's reports taken among the answers since the last refresh.
void take_reports() {
    pacing::report r{};
    while (answers::next_report(r)) {
        refresh::take_report(refreshes, r);
    }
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
    take_reports();
    const bool repaint = terminal_mode::repaint_pending();
    {
        const signal_set::held held;
        pacing::state& link = answers::link();
        if (!whole && refresh::starting(link, screen)) { pacing::begin(link, may_probe()); }
        if (!refresh::prepare(refreshes, screen, link, posix::monotonic_seconds(), whole, park, repaint)) { return; }
    }
    if (repaint) { (void)terminal_mode::take_repaint(); }
    const std::string& bytes = refreshes.pending;
    std::size_t sent = 0;
    std::size_t taken_at_once = 0;
    if (whole) {
        if (!writer::send_whole(bytes.data(), bytes.size())) { output_broken = true; }
        sent = bytes.size();
    } else if (!bytes.empty()) {
        bool ok = true;
        sent = writer::send_refresh(bytes.data(), bytes.size(), keyboard::fd(), taken_at_once, ok);
        if (!ok) { output_broken = true; }
    }
    const signal_set::held held;
    refresh::sent(refreshes, screen, answers::link(), posix::monotonic_seconds(), sent, taken_at_once);
}

bool refresh_due() {
    return refresh::due(refreshes, answers::link(), posix::monotonic_seconds(), terminal_mode::repaint_pending());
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
    // Reads only: a handler that changes the pacing meanwhile ends or stops the run, and a wait off by a little is
    // harmless.
    const int ms = refresh::rest_ms(refreshes, answers::link(), posix::monotonic_seconds(),
                                    terminal_mode::repaint_pending(), unread);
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

void stay_awake(bool awake) { refreshes.resting.awake = awake; }

void refresh_every(double seconds) { refreshes.every = seconds; }

void start() {
    if (started) { return; }
    started = true;
    stdout_terminal = isatty(writer::output()) != 0;
    std::int16_t columns = default_columns;
    std::int16_t rows = default_rows;
    cp437::encoding glyph_forms = cp437::utf8;
    if (stdout_terminal) {
        (void)terminal_size(columns, rows);
        // The character set, as terminal programs read it from the locale.
        glyph_forms = charset::glyph_forms(charset::locale_codeset());
    }
    model::reset(screen, columns, rows, 0x07);
    refresh::reset(refreshes, screen, glyph_forms);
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
    // A key before the measurement's reports: the closing is spaces and ASCII, and goes at once; the reports still
    // coming are taken with the other answers after it.
    take_reports();
    refresh::end_measurement(refreshes, screen, answers::link(), posix::monotonic_seconds());
    refresh::closing(refreshes, screen);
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
            refresh::resized(refreshes, screen);
            const signal_set::held held;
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
    const bool enough = rest::frame(refreshes.resting);  // then every poll checks the clock, and rests
    if (++polls_unclocked >= polls_per_clock_check || enough) {
        polls_unclocked = 0;
        const bool due = refresh_due();
        if (due) {
            rest::tried(refreshes.resting, posix::monotonic_seconds());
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
