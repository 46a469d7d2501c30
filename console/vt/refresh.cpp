// The frame refresh: the measurement's probes behind the first request, the findings followed, the cells rendered
// within the pacing's budget, and what went accounted for.
#include "refresh.hpp"

#include <algorithm>

namespace nt_console::refresh {

namespace {
// Where a request leaves the terminal's cursor: a position report moves it there first.
void cursor_at(state& s, std::int16_t x, std::int16_t y) {
    if (x < 0) { return; }
    s.shown.cursor_known = true;
    s.shown.wrap_row = -1;
    s.shown.x = x;
    s.shown.y = y;
}

void follow_findings(state& s, model::screen_buffer& screen) {
    const measure::glyph_plan next = measure::plan(s.findings, s.glyph_forms);
    if (measure::needs_repaint(s.glyph_plan, next)) {
        vt::forget(s.shown);  // frames went out in forms the terminal draws otherwise: all of them again
        model::touch_all(screen);
    }
    s.glyph_plan = next;
    s.shown.glyphs = &s.glyph_plan.forms;
    s.shown.wrap = s.glyph_plan.wrap;
    s.shown.repeats = s.glyph_plan.repeats;
}

// The probes, after the first request: it tells that the terminal answers, and they follow it at once.
void add_probes(state& s, model::screen_buffer& screen) {
    s.probes_sent = measure::probes(screen.columns, screen.rows, s.glyph_forms);
    s.findings = measure::before_reports(s.probes_sent);
    s.pending += measure::probe_bytes(s.probes_sent);
    // They moved the cursor, set colours and drew on a few cells: those cells go again.
    s.shown.cursor_known = false;
    s.shown.wrap_row = -1;
    s.shown.attribute = vt::unknown;
    for (const measure::probe& p : s.probes_sent) {
        for (int k = 0; k < p.cells && p.column - 1 + k < screen.columns; ++k) {
            const auto i = static_cast<std::size_t>((p.row - 1) * screen.columns + p.column - 1 + k);
            if (i < s.shown.cells.size()) { s.shown.cells[i] = vt::unknown; }
            if (i < screen.cells.size()) { screen.cells[i].dirty = 1; }
        }
    }
    follow_findings(s, screen);
}

// Each probe counted like a request of the pacing's own, until its report comes.
void note_probes(state& s, pacing::state& link, double now) {
    for (std::size_t k = 0; k < s.probes_sent.size(); ++k) {
        const measure::probe& p = s.probes_sent[k];
        pacing::request r{};
        r.what = pacing::kind::measure;
        r.first_row = static_cast<std::int16_t>(p.row);
        r.last_row = static_cast<std::int16_t>(p.last_row);
        r.probe = static_cast<std::uint16_t>(k);
        r.sent = now;
        r.total = link.sent_total;
        pacing::note_request(link, r);
    }
    s.measured_before = link.sent_total;
}

// Once a request sent after the probes has been answered, or the terminal has not answered for as long as one far
// away may take, a report still missing is not coming: what it asked is drawn as before.
void settle_findings(state& s, model::screen_buffer& screen, const pacing::state& link, double now) {
    const bool mute = !link.answered && link.first_sent >= 0 && now - link.first_sent >= pacing::never_answered_s;
    const bool past = (link.answered && s.measured_before >= 0 && link.drawn_total > s.measured_before) || mute;
    if (!measure::settled(s.findings) && (past || s.probes_sent.empty())) {
        measure::give_up(s.findings);
        follow_findings(s, screen);
    }
}

void take_back_frame(state& s, model::screen_buffer& screen, std::size_t sent) {
    const std::size_t cells_end = s.lead + s.cells;
    if (sent < cells_end) {
        const std::size_t taken = sent > s.lead ? sent - s.lead : 0;
        vt::take_back(screen, s.shown, taken);
        rest::refreshed(s.resting, s.shown.marks.size(), taken, taken, s.paced);  // its room ran out
    } else if (s.after && sent == s.pending.size()) {
        cursor_at(s, s.plan.after_x, s.plan.after_y);
    } else if (s.after) {
        s.shown.cursor_known = false;  // the request went in part: its move perhaps
        s.shown.wrap_row = -1;
    }
}
}  // namespace

void reset(state& s, const model::screen_buffer& screen, const cp437::encoding& forms) {
    const double every = s.every;
    const rest::state resting = s.resting;
    s = state{};
    s.every = every;
    s.resting = resting;
    rest::reset(s.resting, screen.cells.size());
    s.glyph_forms = forms;
    vt::forget(s.shown);
    s.findings = measure::before_reports({});
    s.glyph_plan = measure::plan(s.findings, s.glyph_forms);
    s.shown.glyphs = &s.glyph_plan.forms;
    s.shown.wrap = s.glyph_plan.wrap;
    s.shown.repeats = s.glyph_plan.repeats;
    s.shown.next_cell = 0;
}

double interval(const state& s, const pacing::state& link) { return pacing::interval(link, s.every); }

bool due(const state& s, const pacing::state& link, double now, bool repaint_wanted) {
    return s.last < 0 || now - s.last >= interval(s, link) || repaint_wanted || pacing::probe_wanted(link);
}

int rest_ms(const state& s, const pacing::state& link, double now, bool urgent, bool unread) {
    const double every = interval(s, link);
    return rest::wait_ms(s.resting, now, s.last + every, every, urgent || pacing::probe_wanted(link), unread);
}

bool starting(const pacing::state& link, const model::screen_buffer& screen) {
    return pacing::unprobed(link) && screen.touched;
}

void take_report(state& s, const pacing::report& r) {
    s.reports_new = measure::take_report(s.findings, s.probes_sent, r.row, r.column) || s.reports_new;
}

bool prepare(state& s, model::screen_buffer& screen, pacing::state& link, double now, bool whole, bool park,
             bool repaint) {
    s.pending.clear();
    s.whole = whole;
    s.plan = pacing::refresh_plan{};
    s.paced = pacing::sets_pace(link);
    if (!whole) {
        if (repaint) { pacing::resumed(link, now); }
        s.plan = pacing::plan_refresh(link, now);
        if (!s.plan.go) { return false; }  // still due: the next look tries again
    }
    if (repaint) {
        vt::forget(s.shown);
        model::touch_all(screen);
        // A stop before the measurement's reports came: they went to the shell, which had the terminal meanwhile.
        // The probes go again behind the next first request.
        if (!measure::settled(s.findings)) { s.measured_before = -1; }
    }
    s.pending += s.plan.before;
    cursor_at(s, s.plan.before_x, s.plan.before_y);
    if (!whole && !s.erased) {
        // The old screen goes at once, in one erase, before the probes draw on it: on a far link the cells come in
        // steps of a round trip. The cells are still sent, since a terminal may erase in its own background.
        const auto word = static_cast<std::uint16_t>(screen.cells.empty() ? 0x07 : screen.cells[0].attribute & 0xFFU);
        s.pending += vt::sgr(word);
        s.pending += "\x1b[2J";
        s.shown.attribute = word;
        s.erased = true;
    }
    // The measurement goes once, behind the first request; a bare request after a stall goes alone.
    s.probing = !s.plan.before.empty() && link.first_due && s.measured_before < 0;
    if (s.probing) {
        add_probes(s, screen);
    } else {
        if (s.reports_new) { follow_findings(s, screen); }  // the reports taken since the last refresh
        s.reports_new = false;
        settle_findings(s, screen, link, now);
    }
    s.lead = s.pending.size();
    vt::render(screen, s.shown, s.pending, park, s.plan.budget);
    s.cells = s.pending.size() - s.lead;
    s.after = pacing::after_goes(s.plan, s.cells);
    if (s.after) { s.pending += s.plan.after; }
    if (!s.plan.due_again) { s.last = now; }
    rest::refreshed(s.resting, s.shown.marks.size(), s.cells, s.plan.budget, s.paced);
    return true;
}

void sent(state& s, model::screen_buffer& screen, pacing::state& link, double now, std::size_t sent,
          std::size_t taken_at_once) {
    if (s.whole) {
        s.pending.clear();
        return;
    }
    const std::size_t own_lead = s.lead - s.plan.before.size();  // the erase and the probes, behind the request
    pacing::refresh_sent(link, s.plan, own_lead, now, sent, s.cells, taken_at_once);
    if (s.probing && sent >= s.lead) { note_probes(s, link, now); }
    take_back_frame(s, screen, sent);
    s.pending.clear();
}

void end_measurement(state& s, model::screen_buffer& screen, const pacing::state& link, double now) {
    if (measure::settled(s.findings)) { return; }
    follow_findings(s, screen);  // the reports taken so far
    s.reports_new = false;
    settle_findings(s, screen, link, now);
    const bool wrap_unknown = s.findings.wraps_at_once == measure::verdict::unknown;
    measure::give_up(s.findings);
    follow_findings(s, screen);
    if (wrap_unknown) { s.shown.wrap = vt::wrap_mode::immediate; }
}

void closing(state& s, model::screen_buffer& screen) {
    if (!screen.cells.empty()) { vt::forget_cell(screen, s.shown, screen.cells.size() - 1); }
}

void resized(state& s, const model::screen_buffer& screen) {
    vt::forget(s.shown);
    rest::resize(s.resting, screen.cells.size());
}

}  // namespace nt_console::refresh
