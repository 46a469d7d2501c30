// What the terminal does with the glyphs, measured at the start with cursor-position reports, as pure decisions: the
// probes to send, what each report shows, and the glyph forms and wrap that follow. No system call here: the caller
// sends the probes, reads the reports and hands them in.
//
// Terminals differ in four ways that break a screen drawn cell by cell: some draw the East Asian ambiguous-width
// glyphs (box drawing, blocks, Greek, arrows, most accented letters: 112 of the 160 glyphs outside ASCII) two columns
// wide, some draw the symbols that Unicode gives an emoji form (☺ ♥ ♦ ♣ ♠ ♂ ♀ ↕ ‼ ↔) two wide, some read UTF-8
// as bytes (each glyph two or three columns), and some wrap at once after the last column, so that the bottom-right
// cell scrolls. A fifth question saves bytes: whether the terminal repeats the glyph before it (REP, CSI n b), which
// blanks a row in a few bytes where the terminal's erase may not take the background. One glyph of each kind, a blank
// in the last column of a row, and a repeated blank, each followed by a report (CSI 6 n, answered CSI row ; column R),
// show which. Each report lands on rows 2 to 7 only (a report on row 1 reads like a
// modified F3, and rows 8 on are the pacing's), each probe on rows of its own, so a report is told to its probe by
// its row alone.
#pragma once

#include "cp437.hpp"
#include "replies.hpp"
#include "vt_render.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nt_console::measure {

// What a report told of one question: not yet (`unknown`), `no`, `yes`, or nothing ever came (`no_answer`: draw as
// before the measurement).
enum class verdict : std::uint8_t { unknown, no, yes, no_answer };

enum class question : std::uint8_t { ambiguous_wide, emoji_wide, misreads_set, wraps_at_once, repeats };

struct findings {
    verdict ambiguous_wide = verdict::unknown;  // East Asian ambiguous-width glyphs take two columns
    verdict emoji_wide = verdict::unknown;      // the symbols with an emoji form take two columns
    // The terminal does not take the locale's set as we send it: UTF-8 read as bytes, one column each; or, in a
    // single-byte set, a byte of its upper half that does not take one column (a UTF-8 terminal drawing it as a
    // wide replacement character).
    verdict misreads_set = verdict::unknown;
    verdict wraps_at_once = verdict::unknown;  // no deferred wrap: a glyph in the last column moves to the next row
    verdict repeats = verdict::unknown;        // REP (CSI n b) draws the glyph before it n times more
};

// The blanks the repeat probe asks for after its own: a terminal that prints an unknown sequence's bytes ("[5b")
// lands elsewhere than one that repeats or one that ignores it.
inline constexpr int repeat_probe_count = 5;

// One probe: its bytes go to the terminal before its report request, probes in order with nothing between.
struct probe {
    question asks;
    std::string bytes;  // CUP to (column, row); the first also selects black on black; the glyph
    int row;            // 1-based, as the report counts: where the glyph goes
    int column;
    int last_row;  // the report lands on row..last_row, and no other probe's does
    int cells;     // the cells from `column` on that the glyph may cover at most (a blank in its own background)
};

// The probes for a terminal of `columns` by `rows` whose glyphs go as `forms` (UTF-8, or a single-byte set):
//  - UTF-8: α (0xE0, ambiguous, CE B1) at column 1 of row 2; ‼ (0x13, emoji form, E2 80 BC) at column 1 of row 3;
//    ¢ (0x9B, narrow everywhere, C2 A2) at column 1 of row 4. A report at column 2 shows the glyph one column wide;
//    one further right shows it wide or read as bytes (¢ alone tells which). None of them has a byte that an
//    8-bit terminal takes for a C1 control that swallows or answers.
//  - a single-byte set: its first byte of the upper half that the forms use, at column 1 of row 4.
//  - both: a blank in the last column of row 5, the report on row 5 (deferred wrap: in the last column, or one past
//    it as tmux reports a pending wrap) or at column 1 of row 6; with 7 rows or more, a blank at column 1 of row 7
//    and CSI 5 b, the report at column 7 where the terminal repeats it.
// All in black on black, the blank too, over cells that the first refresh after them draws anyway: with the terminal
// state as start-up leaves it (nothing known), every cell of a cleared screen goes. A screen under 8 by 6 gets none.
// About 70 bytes in all with their requests.
std::vector<probe> probes(int columns, int rows, const cp437::encoding& forms);

// Every probe's bytes, each followed by its report request.
std::string probe_bytes(const std::vector<probe>& sent);

// The findings before any report: unknown for each question asked, `no_answer` for the rest.
findings before_reports(const std::vector<probe>& sent);

// One report (1-based row and column, as the terminal sent them) into the findings: true when its row is a probe's.
// A report changes only a question still unknown, or one given up on (a late report is taken). Where the cursor
// went one column, the glyph is narrow; anywhere else, the answer is the safe one (wide, misread). A wrap report on
// the probe's own row shows the wrap deferred; on the next row, at once.
bool take_report(findings& f, const std::vector<probe>& sent, int row, int column);

// The terminal stays mute: every question still unknown is given up on (draw as before the measurement).
void give_up(findings& f);

// No question is still unknown.
bool settled(const findings& f);

// What the renderer needs.
struct glyph_plan {
    // The forms to draw with. A glyph of a class drawn wide goes as its ASCII stand-in, every glyph outside ASCII
    // does where the terminal misreads the set, and a glyph whose width is not known yet has a count of 0: its cells
    // wait for the findings.
    cp437::encoding forms{};
    vt::wrap_mode wrap = vt::wrap_mode::deferred;
    bool repeats = false;  // runs of a glyph may go as REP: the terminal was seen to repeat
    bool operator==(const glyph_plan&) const = default;
};
glyph_plan plan(const findings& f, const cp437::encoding& base);

// Whether the terminal must be forgotten and painted again when the plan goes from `before` to `after`: a glyph
// that may have been drawn in one form now goes in another, or a terminal thought to defer the wrap wraps at once
// (its corner may have scrolled the screen).
bool needs_repaint(const glyph_plan& before, const glyph_plan& after);

// The glyph classes, from the Unicode data (see measure.cpp).
bool ambiguous(std::uint8_t byte);
bool emoji_form(std::uint8_t byte);

}  // namespace nt_console::measure
