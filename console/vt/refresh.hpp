// The frame refresh as pure decisions: what the terminal shows, the measurement of its glyphs and wrap, and the
// bytes of the next refresh, from the screen model, the pacing state and the time. The seam sends the bytes and
// says what went; a simulation in virtual time drives the same calls.
#pragma once

#include "cp437.hpp"
#include "measure.hpp"
#include "pacing.hpp"
#include "rest.hpp"
#include "screen_model.hpp"
#include "vt_render.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace nt_console::refresh {

// Everything the refreshes know between two of them.
struct state {
    vt::terminal_state shown{};
    cp437::encoding glyph_forms{cp437::utf8};  // the terminal's character set, as the locale names it at start-up
    measure::glyph_plan glyph_plan{};
    std::vector<measure::probe> probes_sent;
    measure::findings findings{};
    bool erased{false};          // the first refresh blanked the terminal
    bool reports_new{false};     // reports have come since the findings were last followed
    double measured_before{-1};  // the link's bytes sent when the probes went: an answer to a later request ends them
    double last{-1};             // when the latest refresh went; -1 none yet
    double every{pacing::refresh_interval_s};  // the interval of a link not paced; the benchmarks set others
    rest::state resting{};                     // when the key poll rests between refreshes
    std::string pending;                       // the bytes prepare() made, until sent() says what went
    // The refresh between prepare() and sent().
    pacing::refresh_plan plan{};
    bool whole{false};
    bool paced{false};     // the link sets the pace: the frames before the next are no more than it shows
    bool probing{false};   // the probes went behind the first request
    std::size_t lead{0};   // the bytes before the cells: the request and the probes behind it
    std::size_t cells{0};  // the cells' bytes
    bool after{false};     // the request after the cells goes
};

// A fresh run on `screen`, drawing in `forms`. The interval and whether the poll rests at all outlast it.
void reset(state& s, const model::screen_buffer& screen, const cp437::encoding& forms);

// The interval between two frame refreshes on this link.
double interval(const state& s, const pacing::state& link);

// Whether a frame refresh is due at `now`: the interval has passed, a repaint is wanted, or a probe waits to go.
bool due(const state& s, const pacing::state& link, double now, bool repaint_wanted);

// How long the key poll may rest at `now`, in whole milliseconds (rest::wait_ms): `urgent` when a repaint waits,
// `unread` while bytes wait that may be an answer's start.
int rest_ms(const state& s, const pacing::state& link, double now, bool urgent, bool unread);

// Whether the next frame refresh is the first with something to draw: the caller first tells the pacing whether
// the terminal may be probed at all (pacing::begin).
bool starting(const pacing::state& link, const model::screen_buffer& screen);

// One report of the measurement, taken among the answers.
void take_report(state& s, const pacing::report& r);

// Makes the next refresh's bytes in `s.pending`: false when nothing goes now. A frame refresh (`whole` false) is
// planned by the pacing and may leave cells for later; a whole one brings the terminal up to the model, with
// `park` leaving the cursor where the model has it. `repaint`: the terminal's screen is not what we drew (after a
// stop), paint it all again.
bool prepare(state& s, model::screen_buffer& screen, pacing::state& link, double now, bool whole, bool park,
             bool repaint);

// What went of `s.pending`: its first `sent` bytes, `taken_at_once` of them before the terminal had no room. The
// cells that did not go count as written again.
void sent(state& s, model::screen_buffer& screen, pacing::state& link, double now, std::size_t sent,
          std::size_t taken_at_once);

// The key came before the measurement's reports: the closing needs none of the glyphs still in doubt, only the
// corner, which an erase blanks whether the terminal defers the wrap or not.
void end_measurement(state& s, model::screen_buffer& screen, const pacing::state& link, double now);

// The closing is next: it writes the bottom-right cell again, which the frames never reach and the start wrote
// once (mlterm paints a pixel beyond each cell, and the frames' colours would stay round that one).
void closing(state& s, model::screen_buffer& screen);

// The terminal was resized: it reflows or clears, so nothing it shows is known.
void resized(state& s, const model::screen_buffer& screen);

}  // namespace nt_console::refresh
