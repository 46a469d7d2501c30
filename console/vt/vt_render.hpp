// Turns the screen buffer model into the VT bytes that make an xterm-compatible terminal show it. Makes no system
// call: the caller sends the bytes.
#pragma once

#include "cp437.hpp"
#include "screen_model.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace nt_console::vt {

inline constexpr std::uint16_t unknown = 0xFFFFU;

// What the terminal does after a glyph in the last column: waits for the next glyph to wrap (VT terminals), moves to
// the next row at once, or not known yet.
enum class wrap_mode : std::uint8_t { deferred, immediate, unknown };

// What the terminal shows, as far as the bytes sent so far tell.
struct terminal_state {
    std::int16_t columns{0};
    std::int16_t rows{0};
    std::vector<std::uint16_t> cells;  // per cell: glyph byte in bits 0-7, attribute in bits 8-15; `unknown`
    bool cursor_known{false};          // false also while the terminal holds a wrap pending
    std::int16_t x{0};
    std::int16_t y{0};
    std::int16_t wrap_row{-1};         // the row whose last column took the latest glyph, wrap pending; -1 none
    std::uint16_t attribute{unknown};  // low byte of the attribute of the last SGR sent
    int visible{-1};                   // DECTCEM state: -1 unknown
    std::size_t next_cell{0};          // where the next render starts: the first cell a budget left out

    // How glyphs go in the terminal's character set, how it wraps and whether it repeats a glyph (REP); forget()
    // keeps all three. A glyph whose form has a count of 0 is held back: its cells stay written and wait for a later
    // render.
    const cp437::encoding* glyphs{&cp437::utf8};
    wrap_mode wrap{wrap_mode::deferred};
    bool repeats{false};

    // The latest render's output, for taking back what never reached the terminal: after each cell, where its
    // bytes end; where the cursor and visibility bytes start; the visibility before them.
    struct mark {
        std::uint32_t end;
        std::uint32_t cell;
    };
    std::vector<mark> marks;
    std::size_t out_start{0};
    std::size_t head_end{0};  // where the hiding of the cursor, which goes before the cells, ends
    std::size_t tail_start{0};
    std::size_t out_end{0};
    int visible_before{-1};
    int visible_after_head{-1};
};

// Forget everything: the next render sends every written cell with absolute positions and colours.
void forget(terminal_state& shown);

// Forget one cell: the next render sends it again, whatever the terminal shows there.
void forget_cell(model::screen_buffer& screen, terminal_state& shown, std::size_t cell);

inline constexpr std::size_t no_budget = static_cast<std::size_t>(-1);

// Appends to `out` the bytes that bring the terminal from `shown` to the written cells of `screen`, and clears
// their written marks. Each changed cell goes once, in row order from `shown.next_cell` round to the cell before
// it, with the shortest cursor move and the fewest colour parameters; a blank's foreground, which shows nowhere,
// counts for nothing. Where the terminal repeats, a run of one ASCII glyph in one colour along a row goes as the
// glyph and REP (CSI n b), the bottom-right cell never among them. Cells whose glyph is held back stay written. The
// terminal never wraps or scrolls by itself: after a glyph in the last column the next one is positioned; the
// bottom-right cell waits while the wrap is not known, and where the terminal wraps at once it is blanked in its
// background by an erase (EL) instead, its glyph lost, since a glyph there would scroll the screen. Once the bytes
// appended reach `budget`, the cells left go out in a later render. With `park`, when every cell went, the terminal's
// cursor ends at the model's cursor in the current attribute.
void render(model::screen_buffer& screen, terminal_state& shown, std::string& out, bool park,
            std::size_t budget = no_budget);

// The terminal took only the first `sent` bytes of what the latest render appended: the cells whose bytes it did
// not take all count as unknown and written again; the cursor and colours as unknown when anything was left.
void take_back(model::screen_buffer& screen, terminal_state& shown, std::size_t sent);

// The length of the element at `bytes`: an escape sequence, a UTF-8 character or a single byte.
std::size_t element_length(const char* bytes, std::size_t length);

// The longest prefix of at most `limit` bytes made of whole elements; at least one element.
std::size_t whole_prefix(const char* bytes, std::size_t length, std::size_t limit);

// The SGR sequence that selects `word`'s colours, parameters 0, foreground, background.
std::string sgr(std::uint16_t word);

// CUP to column x, row y (both from 0).
std::string cup(int x, int y);

}  // namespace nt_console::vt
