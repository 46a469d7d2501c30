// The saver's bytes replayed into terminal emulators of other makers, their screens compared cell by cell (glyph,
// foreground, background) with the cursor's place and visibility: libvterm, linked in; xterm.js, headless, under
// node; and pyte, which stands for the Linux console's colours (16 foregrounds made of bold and the base colour,
// 8 backgrounds). The renderer's bytes over random work are compared with the model's own cells; the real
// program's bytes with each other mid-run and with the closing screen at the end.
#include "cp437.hpp"
#include "pty.hpp"
#include "screen_model.hpp"
#include "terminal.hpp"
#include "vt_render.hpp"

#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

using namespace std::chrono_literals;
namespace pty = e2e::pty;
namespace model = nt_console::model;
namespace vt = nt_console::vt;

namespace {
const std::string binary = ORVEXSS_BINARY;
const std::string node = NODE_PROGRAM;
const std::string xterm_dump = XTERM_DUMP;      // beside the node_modules that `npm ci` made
const std::string xterm_module = XTERM_MODULE;  // the package's own package.json there
const std::string python = PYTHON_PROGRAM;
const std::string pyte_dump = PYTE_DUMP;
const std::string localedef = LOCALEDEF_PROGRAM;
const std::string lsan_suppressions = LSAN_SUPPRESSIONS;

struct cell {
    char32_t glyph{U' '};
    int fg{-1};  // -1 the default colour, 0-15 the palette in ANSI order, 999 anything else
    int bg{-1};
};

struct screen {
    int columns{0};
    int rows{0};
    int x{0};
    int y{0};
    bool visible{true};
    std::vector<cell> cells;
    [[nodiscard]] const cell& at(int cx, int cy) const { return cells[static_cast<std::size_t>(cy * columns + cx)]; }
};

// The palette index of a console colour (bits 1 blue, 2 green, 4 red, 8 bright) in ANSI order.
int ansi_index(unsigned colour) {
    static constexpr std::array<int, 8> ansi{0, 4, 2, 6, 1, 5, 3, 7};
    return ansi[colour & 7U] + static_cast<int>(colour & 8U);
}

screen from_model(const model::screen_buffer& m, bool visible) {
    screen s{m.columns, m.rows, m.cursor.x, m.cursor.y, visible, {}};
    for (const model::cell& c : m.cells) {
        s.cells.push_back({c.ch == 0 ? U' ' : nt_console::cp437::glyph(c.ch), ansi_index(c.attribute),
                           ansi_index(c.attribute >> 4U)});
    }
    return s;
}

// libvterm, fed up to each offset in turn.
std::vector<screen> libvterm_screens(const std::string& bytes, int columns, int rows,
                                     const std::vector<std::size_t>& offsets, bool utf8) {
    VTerm* term = vterm_new(rows, columns);
    vterm_set_utf8(term, utf8 ? 1 : 0);
    VTermScreen* vs = vterm_obtain_screen(term);
    bool visible = true;
    VTermScreenCallbacks callbacks{};
    callbacks.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
        if (prop == VTERM_PROP_CURSORVISIBLE) { *static_cast<bool*>(user) = value->boolean != 0; }
        return 1;
    };
    vterm_screen_set_callbacks(vs, &callbacks, &visible);
    vterm_screen_reset(vs, 1);
    const auto colour = [](const VTermColor& c, bool is_default) {
        if (is_default) { return -1; }
        return VTERM_COLOR_IS_INDEXED(&c) && c.indexed.idx < 16 ? static_cast<int>(c.indexed.idx) : 999;
    };
    std::vector<screen> out;
    std::size_t start = 0;
    for (const std::size_t end : offsets) {
        (void)vterm_input_write(term, bytes.data() + start, end - start);
        start = end;
        screen s{columns, rows, 0, 0, visible, {}};
        VTermPos cursor{};
        vterm_state_get_cursorpos(vterm_obtain_state(term), &cursor);
        s.x = std::min(cursor.col, columns - 1);
        s.y = cursor.row;
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < columns; ++x) {
                VTermScreenCell c{};
                (void)vterm_screen_get_cell(vs, VTermPos{y, x}, &c);
                s.cells.push_back({c.chars[0] == 0 ? U' ' : static_cast<char32_t>(c.chars[0]),
                                   colour(c.fg, VTERM_COLOR_IS_DEFAULT_FG(&c.fg)),
                                   colour(c.bg, VTERM_COLOR_IS_DEFAULT_BG(&c.bg))});
            }
        }
        out.push_back(s);
    }
    vterm_free(term);
    return out;
}

// An emulator of its own process (the dumpers in tests/emu), fed from a file; its screens parsed.
std::vector<screen> dumped_screens(std::vector<std::string> argv, const std::string& bytes, int columns, int rows,
                                   const std::vector<std::size_t>& offsets) {
    const e2e::scratch dir("orvexss-emu");
    const std::string file = dir.path + "/stream";
    std::ofstream(file, std::ios::binary) << bytes;
    argv.push_back(file);
    argv.push_back(std::to_string(columns));
    argv.push_back(std::to_string(rows));
    for (const std::size_t o : offsets) {
        argv.push_back(std::to_string(o));
    }
    int status = 0;
    std::istringstream in(e2e::run(argv, &status));
    EXPECT_EQ(status, 0) << argv[0] << " " << argv[1];
    std::vector<screen> out;
    std::string word;
    while (in >> word && word == "screen") {
        screen s{columns, rows, 0, 0, true, {}};
        std::size_t offset = 0;
        int visible = 1;
        in >> offset >> word >> s.x >> s.y >> visible;
        s.visible = visible != 0;
        for (int k = 0; k < columns * rows && in >> word; ++k) {
            cell c;
            unsigned long point = 0;
            if (std::sscanf(word.c_str(), "%lx,%d,%d", &point, &c.fg, &c.bg) != 3) { break; }
            c.glyph = static_cast<char32_t>(point);
            s.cells.push_back(c);
        }
        if (s.cells.size() != static_cast<std::size_t>(columns * rows)) { break; }
        out.push_back(s);
    }
    EXPECT_EQ(out.size(), offsets.size()) << argv[0] << " " << argv[1] << " gave fewer screens than asked";
    return out;
}

std::vector<screen> xterm_js_screens(const std::string& bytes, int columns, int rows,
                                     const std::vector<std::size_t>& offsets) {
    return dumped_screens({node, xterm_dump}, bytes, columns, rows, offsets);
}

std::vector<screen> pyte_screens(const std::string& bytes, int columns, int rows,
                                 const std::vector<std::size_t>& offsets, bool eight_bit = false) {
    std::vector<std::string> argv{python, pyte_dump};
    if (eight_bit) { argv.emplace_back("--eight-bit"); }
    return dumped_screens(argv, bytes, columns, rows, offsets);
}

// What differs, at most a few cells of it; empty when the screens agree. With `console`, `b` has the Linux
// console's colours: the same 16 foregrounds, and each background without its bright bit.
std::string differences(const screen& a, const screen& b, bool console = false) {
    std::ostringstream out;
    if (a.x != b.x || a.y != b.y) { out << "cursor at " << a.x << "," << a.y << " and " << b.x << "," << b.y << "; "; }
    if (a.visible != b.visible) { out << "cursor visible " << a.visible << " and " << b.visible << "; "; }
    int shown = 0;
    for (int y = 0; y < a.rows && shown < 4; ++y) {
        for (int x = 0; x < a.columns && shown < 4; ++x) {
            const cell& p = a.at(x, y);
            const cell& q = b.at(x, y);
            const int bg = console && p.bg >= 0 && p.bg < 16 ? p.bg & 7 : p.bg;
            // A space shows its background only: the renderer leaves its foreground as it finds it.
            const bool fg_differs = p.fg != q.fg && p.glyph != U' ';
            if (p.glyph != q.glyph || fg_differs || bg != q.bg) {
                out << "at " << x << "," << y << ": U+" << std::hex << static_cast<unsigned>(p.glyph) << std::dec
                    << " fg " << p.fg << " bg " << bg << " and U+" << std::hex << static_cast<unsigned>(q.glyph)
                    << std::dec << " fg " << q.fg << " bg " << q.bg << "; ";
                ++shown;
            }
        }
    }
    return out.str();
}

// The closing screen that a normal end leaves on `rows` rows: the banner from column 0 of row 24, each of its
// four line ends and the shutdown's one more scrolling on the last row; all on black, the cursor hidden.
std::string against_closing(const screen& s) {
    std::vector<std::string> want(static_cast<std::size_t>(s.rows));
    int row = std::min(24, s.rows - 1);
    for (int line = 0; line < 5; ++line) {
        if (line < 4) { want[static_cast<std::size_t>(row)] = pty::banner_lines[static_cast<std::size_t>(line)]; }
        if (row == s.rows - 1) {
            want.erase(want.begin());
            want.emplace_back();
        } else {
            ++row;
        }
    }
    std::ostringstream out;
    if (s.x != 0 || s.y != row || s.visible) {
        out << "cursor at " << s.x << "," << s.y << (s.visible ? " visible" : "") << ", not hidden at 0," << row
            << "; ";
    }
    for (int y = 0; y < s.rows; ++y) {
        std::string text;
        for (int x = 0; x < s.columns; ++x) {
            const cell& c = s.at(x, y);
            text += c.glyph < 0x80 ? static_cast<char>(c.glyph) : '?';
            if (c.bg != 0) { out << "background " << c.bg << " at " << x << "," << y << "; "; }
        }
        const std::string& line = want[static_cast<std::size_t>(y)];
        if (text != line + std::string(static_cast<std::size_t>(s.columns) - line.size(), ' ')) {
            out << "row " << y << " is \"" << text << "\"; ";
        }
        if (out.tellp() > 400) { break; }
    }
    return out.str();
}

// Why the emulators cannot run here, or empty.
std::string missing_emulators() {
    std::string missing;
    struct stat st {};
    if (node.empty()) { missing += "node; "; }
    if (stat(xterm_module.c_str(), &st) != 0) { missing += "@xterm/headless; "; }
    if (python.empty()) { missing += "python3 with pyte; "; }
    return missing;
}

// Runs the real program on a pty of the given size until it has sent `bytes`, then types a key and waits for the
// end; returns everything it sent. `loop_end` is how much had come when the key went.
std::string record_run(int columns, int rows, const std::vector<std::string>& environment, std::size_t bytes,
                       std::size_t& loop_end) {
    pty::options how;
    how.columns = columns;
    how.rows = rows;
    how.environment = environment;
    pty::session s = pty::start({binary}, how);
    const bool drew = pty::pump_until(
        s, [&] { return s.output.size() >= bytes; }, 20s);
    loop_end = s.output.size();
    pty::type(s, "q");
    const bool ended = pty::wait_exit(s, 20s);
    pty::end(s);
    EXPECT_TRUE(drew) << "only " << s.output.size() << " bytes came";
    EXPECT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(s.status) && WEXITSTATUS(s.status) == 0) << s.status;
    return s.output;
}

// Offsets at the starts of escape sequences near the given fractions of the run's frames, and the end: an escape
// byte never sits inside another element, so every emulator has taken the same whole elements there.
std::vector<std::size_t> checkpoints(const std::string& bytes, std::size_t loop_end) {
    std::vector<std::size_t> out;
    for (const double fraction : {0.3, 0.6, 0.95}) {
        const std::size_t at = bytes.find('\x1b', static_cast<std::size_t>(static_cast<double>(loop_end) * fraction));
        if (at != std::string::npos) { out.push_back(at); }
    }
    out.push_back(bytes.size());
    return out;
}
}  // namespace

// The renderer over random work, parked at each checkpoint: every emulator shows the model's own cells, pyte in
// the Linux console's colours.
TEST(emulators, show_the_model_through_random_work) {
    const std::string missing = missing_emulators();
    if (!missing.empty()) { GTEST_SKIP() << "not installed: " << missing; }
    for (const auto& [columns, rows] : {std::pair{80, 25}, std::pair{40, 12}}) {
        model::screen_buffer m;
        model::reset(m, static_cast<std::int16_t>(columns), static_cast<std::int16_t>(rows), 0x07);
        model::set_cursor_info(m, {25, 0});
        model::fill_character(m, ' ', static_cast<std::uint32_t>(columns * rows), {0, 0});
        vt::terminal_state shown;
        std::string bytes;
        std::vector<std::size_t> offsets;
        std::vector<screen> want;
        std::mt19937 random(7);
        for (int round = 1; round <= 240; ++round) {
            for (int k = 0; k < 60; ++k) {
                m.attribute = static_cast<std::uint16_t>(random() & 0xFFU);
                if (random() % 12 == 0) {
                    model::put(m, '\n');  // on the last row the model scrolls
                } else {
                    model::set_position(m, {static_cast<std::int16_t>(random() % static_cast<unsigned>(columns)),
                                            static_cast<std::int16_t>(random() % static_cast<unsigned>(rows))});
                    model::put(m, static_cast<std::uint8_t>(random()));
                }
            }
            const bool checkpoint = round % 60 == 0;
            vt::render(m, shown, bytes, checkpoint);
            if (checkpoint) {
                offsets.push_back(bytes.size());
                want.push_back(from_model(m, false));
            }
        }
        const std::string size = std::to_string(columns) + "x" + std::to_string(rows);
        const auto vterm = libvterm_screens(bytes, columns, rows, offsets, true);
        const auto xterm = xterm_js_screens(bytes, columns, rows, offsets);
        const auto console = pyte_screens(bytes, columns, rows, offsets);
        ASSERT_EQ(xterm.size(), want.size());
        ASSERT_EQ(console.size(), want.size());
        for (std::size_t k = 0; k < want.size(); ++k) {
            EXPECT_EQ(differences(want[k], vterm[k]), "") << size << ", libvterm at checkpoint " << k;
            EXPECT_EQ(differences(want[k], xterm[k]), "") << size << ", xterm.js at checkpoint " << k;
            EXPECT_EQ(differences(want[k], console[k], true), "") << size << ", the Linux console (pyte) at " << k;
        }
    }
}

// The real program's bytes: the emulators agree with each other mid-run and at the end, and the end is the
// closing screen.
TEST(emulators, show_the_real_run_alike_and_end_on_the_closing_screen) {
    const std::string missing = missing_emulators();
    if (!missing.empty()) { GTEST_SKIP() << "not installed: " << missing; }
    for (const auto& [columns, rows] : {std::pair{80, 25}, std::pair{100, 30}}) {
        const std::string size = std::to_string(columns) + "x" + std::to_string(rows);
        std::size_t loop_end = 0;
        const std::string bytes = record_run(columns, rows, {"LC_ALL=C.UTF-8"}, 300'000, loop_end);
        ASSERT_EQ(pty::whole_elements(bytes), "") << size;
        const std::vector<std::size_t> offsets = checkpoints(bytes, loop_end);
        const auto vterm = libvterm_screens(bytes, columns, rows, offsets, true);
        const auto xterm = xterm_js_screens(bytes, columns, rows, offsets);
        const auto console = pyte_screens(bytes, columns, rows, offsets);
        ASSERT_EQ(xterm.size(), offsets.size());
        ASSERT_EQ(console.size(), offsets.size());
        for (std::size_t k = 0; k < offsets.size(); ++k) {
            const std::string where =
                size + " at byte " + std::to_string(offsets[k]) + " of " + std::to_string(bytes.size());
            EXPECT_EQ(differences(vterm[k], xterm[k]), "") << "libvterm and xterm.js, " << where;
            EXPECT_EQ(differences(vterm[k], console[k], true), "")
                << "libvterm and the Linux console (pyte), " << where;
            int bright = 0;  // the frames use all 16 foregrounds, so the colour checks have something to see
            for (const cell& c : vterm[k].cells) {
                bright += c.fg >= 8 && c.fg < 16 ? 1 : 0;
            }
            if (k + 1 < offsets.size()) { EXPECT_GT(bright, columns * rows / 8) << where; }
        }
        EXPECT_EQ(against_closing(vterm.back()), "") << "libvterm, " << size;
        EXPECT_EQ(against_closing(xterm.back()), "") << "xterm.js, " << size;
        EXPECT_EQ(against_closing(console.back()), "") << "the Linux console (pyte), " << size;
    }
}

// In a locale with an 8-bit set every byte 0x80-0x9F is a C1 control to the terminal: none may go. pyte as an
// 8-bit terminal shows Latin-1 glyphs mid-run; it and libvterm with UTF-8 off (whose 8-bit glyphs are ASCII, but
// whose C1 controls are real) show the closing screen at the end.
TEST(emulators, an_eight_bit_locale_gets_no_c1_byte_and_its_own_glyphs) {
    if (localedef.empty()) { GTEST_SKIP() << "not installed: localedef (Debian's locales)"; }
    if (python.empty()) { GTEST_SKIP() << "not installed: python3 with pyte"; }
    const e2e::scratch locales("orvexss-emu");
    int status = 0;
    // In this program's byte order, which glibc checks: localedef writes its own machine's unless told, and the
    // program may be a cross build under an emulator (s390x here).
    const char* byte_order = std::endian::native == std::endian::big ? "--big-endian" : "--little-endian";
    (void)e2e::run({localedef, byte_order, "-i", "en_US", "-f", "ISO-8859-1", locales.path + "/en_US.ISO-8859-1"},
                   &status);
    ASSERT_EQ(status, 0) << "localedef could not make en_US.ISO-8859-1";
    std::size_t loop_end = 0;
    // Under LeakSanitizer, glibc's newlocale leaks the path it makes of LOCPATH: not ours to mend.
    const std::string bytes = record_run(80, 25,
                                         {"LC_ALL", "LC_CTYPE", "LANG=en_US.ISO-8859-1", "LOCPATH=" + locales.path,
                                          "LSAN_OPTIONS=print_suppressions=0:suppressions=" + lsan_suppressions},
                                         200'000, loop_end);
    std::array<std::size_t, 256> counts{};
    for (const char c : bytes) {
        ++counts[static_cast<unsigned char>(c)];
    }
    for (unsigned b = 0x80; b < 0xA0; ++b) {
        EXPECT_EQ(counts[b], 0U) << "byte 0x" << std::hex << b << " sent " << std::dec << counts[b] << " times";
    }
    EXPECT_EQ(counts[0xFF], 0U) << "0xFF, which libvterm's 8-bit upper half drops unmoved";
    for (unsigned b = 0; b < 0x20; ++b) {
        if (b != 0x1B && b != '\r' && b != '\n') { EXPECT_EQ(counts[b], 0U) << "control " << b; }
    }
    EXPECT_GT(counts[0xE9], 0U) << "code page 437's é (0x82) goes as Latin-1's";
    const std::vector<std::size_t> offsets = checkpoints(bytes, loop_end);
    const auto vterm = libvterm_screens(bytes, 80, 25, offsets, false);
    const auto eight_bit = pyte_screens(bytes, 80, 25, offsets, true);
    ASSERT_EQ(eight_bit.size(), offsets.size());
    for (std::size_t k = 0; k + 1 < offsets.size(); ++k) {
        int latin = 0;
        for (const cell& c : eight_bit[k].cells) {
            EXPECT_TRUE((c.glyph >= 0x20 && c.glyph < 0x7F) || (c.glyph >= 0xA0 && c.glyph <= 0xFF))
                << "U+" << std::hex << static_cast<unsigned>(c.glyph);
            latin += c.glyph >= 0xA0 ? 1 : 0;
        }
        EXPECT_GT(latin, 0) << "no Latin-1 glyph at byte " << offsets[k];
    }
    EXPECT_EQ(against_closing(vterm.back()), "") << "libvterm";
    EXPECT_EQ(against_closing(eight_bit.back()), "") << "pyte";
}
