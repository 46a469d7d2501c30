// keycodes: beeps, then prints the code of every key read, one decimal code a line ("0" then "59" for F1), until
// the letter q. Shows what get_key delivers on this console; the saver's start-up, shutdown and failure report.
#include "main.hpp"
#include "nt_console.hpp"
#include "text_io.hpp"

#include <cstdint>
#include <string>

namespace {
void put_line(std::uint8_t code) {
    for (const char c : std::to_string(code)) {
        text_io::put(c);
    }
    text_io::put('\n');
}

void keycodes() {
    nt_console::bleep();
    nt_console::clear_screen(nt_console::color_type::BLACK);  // the lines start at the top of a blank screen
    for (;;) {
        const std::uint8_t code = nt_console::get_key();
        put_line(code);
        if (code == 0) {
            put_line(nt_console::get_key());  // an extended code, even where it equals a letter's (113: Alt+F10)
        } else if (code == 'q') {
            return;
        }
    }
}
}  // namespace

int main(int argc, char** argv, char** envp) { return saver::run_main(argc, argv, envp, keycodes); }
