// Run control around the main procedure: the fixed start-up order, shutdown, and the failure report.
#include "main.hpp"

#include "backend.hpp"
#include "named_error.hpp"
#include "nt_console.hpp"
#include "orvexss.hpp"
#include "text_io.hpp"

#include <algorithm>
#include <cfenv>
#include <new>
#include <string_view>

namespace saver {

namespace {
struct command_line {
    int argc;
    char** argv;
    char** envp;
};
command_line arguments{};  // kept where a command-line facility would look; the program reads none of it
bool finalized = false;

// False once a write has failed: the rest of the report has nowhere to go, and nothing more is tried.
bool write_error_text(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return nt_console::backend::write_stderr(c); });
}

// A line end, "raised ", the printed name, " : " and the message when there is one, a line end. A failed write
// ends the report there.
void report(const char* name, const char* message) {
    if (!write_error_text("\nraised ") || !write_error_text(name)) { return; }
    if (message != nullptr && *message != '\0') {
        if (!write_error_text(" : ") || !write_error_text(message)) { return; }
    }
    (void)write_error_text("\n");
}

// The failure path: shutdown first, unless it has run; an error there cannot replace the one being reported.
void fail(const char* name, const char* message) {
    try {
        adafinal();
    } catch (...) {
        // Deliberate: the report below is about the first error.
    }
    report(name, message);
}
}  // namespace

void adainit() {
    text_io::start();
    nt_console::start();
}

void adafinal() {
    if (finalized) { return; }
    finalized = true;
    try {
        text_io::close();
    } catch (...) {
        nt_console::backend::finish();
        throw;
    }
    nt_console::backend::finish();
}

namespace {
int run_to_the_end(void (&main_procedure)()) {
    try {
        adainit();
        main_procedure();
        adafinal();
    } catch (const runtime::named_error& error) {
        fail(error.name, error.message);
        return 1;
    } catch (const std::bad_alloc&) {
        fail("STORAGE_ERROR", "");
        return 1;
    }
    return 0;
}
}  // namespace

int run_main(int argc, char** argv, char** envp, void (&main_procedure)()) {
    arguments = command_line{argc, argv, envp};
    finalized = false;
    std::fesetenv(FE_DFL_ENV);  // a known floating-point state for the draws
    const int status = run_to_the_end(main_procedure);
    nt_console::backend::give_back();  // after the last byte, the failure report's too
    return status;
}

int run_main(int argc, char** argv, char** envp) { return run_main(argc, argv, envp, orvexss); }

}  // namespace saver
