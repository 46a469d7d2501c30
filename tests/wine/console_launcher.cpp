// console_launcher.exe: a parent on the console, as cmd.exe or a terminal is to orvexss.exe. It sets the screen
// buffer's output mode and the console's output code page, starts the program on the same console, watches both
// while the program runs, and writes what it saw to a file, for the end-to-end tests under Wine to read:
//
//   console_launcher.exe RESULTS MODE CODE_PAGE OUTPUT ERRORS PROGRAM
//
// MODE is the output mode (0x7), CODE_PAGE the output code page (65001). OUTPUT is `console` for the program's
// standard output on the console as the launcher has it, or `read-only` for a handle to the same screen buffer with
// read access only: the console's mode and cursor calls answer, its fills and writes fail. ERRORS is `console`, or
// `pipe` for standard error through a pipe that takes one byte: the program waits inside its first write to it until
// the launcher has looked at the console.
//
// RESULTS gets key=value lines: the mode and code page set (start_), the program's exit status, the samples taken
// between two of its screen changes and the modes and code pages they showed (run_), both as the report began
// (report_, with ERRORS pipe) and the report itself, both after the program ended (end_), and the key-down
// characters then waiting in the console input (keys). RESULTS.drawing appears once the program draws.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>
#include <windows.h>

namespace {
HANDLE console_output = INVALID_HANDLE_VALUE;

// The launcher outlives Ctrl+C and Ctrl+Break to write its results; the program gets them as ever.
BOOL WINAPI keep_going(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE; }

// Everything the program can change on the screen buffer: characters, attributes, cursor place and visibility.
std::uint64_t screen_print() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    CONSOLE_CURSOR_INFO cursor{};
    (void)GetConsoleScreenBufferInfo(console_output, &info);
    (void)GetConsoleCursorInfo(console_output, &cursor);
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    std::vector<char> text(cells);
    std::vector<WORD> attributes(cells);
    DWORD done = 0;
    (void)ReadConsoleOutputCharacterA(console_output, text.data(), cells, COORD{0, 0}, &done);
    (void)ReadConsoleOutputAttribute(console_output, attributes.data(), cells, COORD{0, 0}, &done);
    std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    const auto mix = [&hash](std::uint64_t value) {
        hash ^= value;
        hash *= 1099511628211ULL;
    };
    for (DWORD i = 0; i < cells; ++i) {
        mix(static_cast<unsigned char>(text[i]) | (static_cast<std::uint64_t>(attributes[i]) << 8U));
    }
    mix(static_cast<std::uint64_t>(info.dwCursorPosition.X) |
        (static_cast<std::uint64_t>(info.dwCursorPosition.Y) << 16U) |
        (static_cast<std::uint64_t>(cursor.bVisible) << 32U));
    return hash;
}

// A known picture to start from: dots in white on blue, the cursor at (0, 0).
void fill_screen() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    (void)GetConsoleScreenBufferInfo(console_output, &info);
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    DWORD done = 0;
    (void)FillConsoleOutputCharacterA(console_output, '.', cells, COORD{0, 0}, &done);
    (void)FillConsoleOutputAttribute(console_output, 0x1F, cells, COORD{0, 0}, &done);
    (void)SetConsoleCursorPosition(console_output, COORD{0, 0});
}

// Screen changes seen before the launcher says the program draws: its clear, its cursor and many frames.
constexpr std::size_t drawing_changes = 200;

void touch(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file != nullptr) { (void)std::fclose(file); }
}

struct sample {
    DWORD mode;
    UINT code_page;
    bool changed;  // the screen differed from the sample before, read after the mode and the code page
};

std::string hex(DWORD value) {
    std::array<char, 16> text{};
    (void)std::snprintf(text.data(), text.size(), "0x%lx", static_cast<unsigned long>(value));
    return text.data();
}

DWORD output_mode() {
    DWORD mode = 0;
    return GetConsoleMode(console_output, &mode) != 0 ? mode : 0xFFFFFFFFUL;
}

// Bytes as they came, with \r, \n and \\ spelled out and others outside printable ASCII as \xNN.
std::string escaped(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (byte < 32 || byte > 126) {
            std::array<char, 8> text{};
            (void)std::snprintf(text.data(), text.size(), "\\x%02x", byte);
            out += text.data();
        } else {
            out += c;
        }
    }
    return out;
}

// The key-down characters waiting in the console input, left there.
std::string waiting_keys() {
    auto* const input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD count = 0;
    if (GetNumberOfConsoleInputEvents(input, &count) == 0 || count == 0) { return ""; }
    std::vector<INPUT_RECORD> records(count);
    DWORD seen = 0;
    if (PeekConsoleInputW(input, records.data(), count, &seen) == 0) { return "?"; }
    std::string keys;
    for (DWORD i = 0; i < seen; ++i) {
        const INPUT_RECORD& r = records[i];
        if (r.EventType == KEY_EVENT && r.Event.KeyEvent.bKeyDown != 0 && r.Event.KeyEvent.uChar.UnicodeChar != 0) {
            const WCHAR ch = r.Event.KeyEvent.uChar.UnicodeChar;
            keys += ch < 128 ? static_cast<char>(ch) : '?';
        }
    }
    return keys;
}

std::string joined(const std::set<DWORD>& values, bool as_hex) {
    std::string out;
    for (const DWORD v : values) {
        if (!out.empty()) { out += ','; }
        out += as_hex ? hex(v) : std::to_string(v);
    }
    return out.empty() ? "-" : out;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        (void)std::fputs("usage: console_launcher RESULTS MODE CODE_PAGE console|read-only console|pipe PROGRAM\n",
                         stderr);
        return 2;
    }
    const std::string results_path = argv[1];
    const auto start_mode = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 0));
    const auto start_code_page = static_cast<UINT>(std::strtoul(argv[3], nullptr, 0));
    const std::string output = argv[4];
    const std::string errors = argv[5];
    std::string command_line = std::string("\"") + argv[6] + "\"";

    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    console_output = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherited, OPEN_EXISTING, 0, nullptr);
    if (console_output == INVALID_HANDLE_VALUE) { return 3; }
    (void)SetConsoleCtrlHandler(keep_going, TRUE);
    (void)SetConsoleMode(console_output, start_mode);
    (void)SetConsoleOutputCP(start_code_page);
    fill_screen();

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = console_output;
    startup.hStdError = console_output;
    if (output == "read-only") {
        startup.hStdOutput = CreateFileA("CONOUT$", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                         OPEN_EXISTING, 0, nullptr);
    }
    HANDLE report_pipe = nullptr;
    if (errors == "pipe") {
        HANDLE write_end = nullptr;
        if (CreatePipe(&report_pipe, &write_end, &inherited, 1) == 0) { return 3; }
        (void)SetHandleInformation(report_pipe, HANDLE_FLAG_INHERIT, 0);
        startup.hStdError = write_end;
    }

    std::string result =
        "start_mode=" + hex(output_mode()) + "\nstart_code_page=" + std::to_string(GetConsoleOutputCP()) + "\n";
    std::vector<sample> samples;
    samples.reserve(1U << 20U);
    std::uint64_t print = screen_print();
    PROCESS_INFORMATION child{};
    if (CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child) ==
        0) {
        return 3;
    }
    if (startup.hStdError != console_output) { (void)CloseHandle(startup.hStdError); }
    if (startup.hStdOutput != console_output) { (void)CloseHandle(startup.hStdOutput); }

    std::size_t changes = 0;
    std::string report;
    std::string report_mode = "-";
    std::string report_code_page = "-";
    for (;;) {
        const bool ended = WaitForSingleObject(child.hProcess, 0) == WAIT_OBJECT_0;
        if (report_pipe != nullptr) {
            DWORD waiting = 0;
            if (PeekNamedPipe(report_pipe, nullptr, 0, nullptr, &waiting, nullptr) != 0 && waiting > 0) {
                // The program sits in its first write to standard error until this byte is read.
                if (report.empty()) {
                    report_mode = hex(output_mode());
                    report_code_page = std::to_string(GetConsoleOutputCP());
                }
                std::string bytes(waiting, '\0');
                DWORD got = 0;
                if (ReadFile(report_pipe, bytes.data(), waiting, &got, nullptr) != 0) { report.append(bytes, 0, got); }
            }
        }
        if (ended) { break; }
        sample s{output_mode(), GetConsoleOutputCP(), false};
        const std::uint64_t now = screen_print();
        s.changed = now != print;
        print = now;
        samples.push_back(s);
        if (s.changed && ++changes == drawing_changes) { touch(results_path + ".drawing"); }
    }
    const std::uint64_t last = screen_print();
    samples.push_back(sample{0, 0, last != print});  // changes made after the last sample
    DWORD status = 0;
    (void)GetExitCodeProcess(child.hProcess, &status);

    // A sample read after one change of the program's and before another saw the console as the program draws on it.
    std::size_t first = samples.size();
    std::size_t final_change = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (!samples[i].changed) { continue; }
        if (first == samples.size()) { first = i; }
        final_change = i;
    }
    std::set<DWORD> modes;
    std::set<DWORD> code_pages;
    std::size_t inside = 0;
    for (std::size_t i = first + 1; i < final_change; ++i) {
        modes.insert(samples[i].mode);
        code_pages.insert(samples[i].code_page);
        ++inside;
    }

    result += "exit=" + hex(status) + "\nsamples=" + std::to_string(samples.size() - 1) +
              "\nrun_samples=" + std::to_string(inside) + "\nrun_modes=" + joined(modes, true) +
              "\nrun_code_pages=" + joined(code_pages, false) + "\nreport_mode=" + report_mode +
              "\nreport_code_page=" + report_code_page + "\nreport=" + escaped(report) +
              "\nend_mode=" + hex(output_mode()) + "\nend_code_page=" + std::to_string(GetConsoleOutputCP()) +
              "\nkeys=" + waiting_keys() + "\n";
    // Whole or not at all: the test reads the file as soon as it is there.
    const std::string partial = results_path + ".partial";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (file == nullptr) { return 3; }
    const bool written = std::fputs(result.c_str(), file) >= 0;
    if (std::fclose(file) != 0 || !written) { return 3; }
    return MoveFileExA(partial.c_str(), results_path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0 ? 0 : 3;
}
