#!/usr/bin/python3
# Runs a command in a VTE terminal widget (the terminal of GNOME Terminal, xfce4-terminal, lxterminal and sakura)
# under the X server that DISPLAY names, with East Asian ambiguous-width characters one or two columns wide, and
# prints its screen twice through VTE's own API: once the command has drawn for a while, then after a key typed to
# it and its end. Usage: vte_run.py AMBIGUOUS_WIDTH COLUMNS ROWS -- ARGV...
#
# Output: "screen mid|end SCROLLED" (SCROLLED 1 when lines went into the scroll-back) and ROWS lines of COLUMNS
# cells "CODE:RRGGBB" (CODE the code point in hex, 0 for the right half of a wide glyph, - for a cell nothing has
# been drawn in since the start or an erase; RRGGBB its background), then "status N" (the command's exit status) or
# "timeout" (after the screen mid-run, when the first full screen never came). The screen mid-run is read once every
# cell has been drawn and the frames have gone on for a while: a slow terminal (a busy machine's) may take seconds to
# get the first full screen.
import os
import sys
import warnings

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Vte", "2.91")
from gi.repository import GLib, Gtk, Vte  # noqa: E402

warnings.simplefilter("ignore")  # VTE deprecates the calls that 0.70 still has for reading text back
width, columns, rows = (int(v) for v in sys.argv[1:4])
argv = sys.argv[sys.argv.index("--") + 1:]

terminal = Vte.Terminal()
terminal.set_size(columns, rows)
terminal.set_cjk_ambiguous_width(width)
terminal.set_scrollback_lines(1000)
window = Gtk.Window()
window.add(terminal)
window.show_all()
state = {"phase": "starting", "since": 0, "status": None, "ticks": 0}


def scrolled():
    adjustment = terminal.get_vadjustment()
    return adjustment.get_upper() > adjustment.get_page_size()


def cells():
    top = int(terminal.get_vadjustment().get_value())
    out = []
    for y in range(rows):
        row = []
        wide_before = False  # the cell before holds a glyph two columns wide
        for x in range(columns):
            text, attributes = terminal.get_text_range(top + y, x, top + y, x + 1, None, None)
            # VTE gives no text both for a wide glyph's right half and for a cell that holds nothing; a wide glyph
            # comes with the attributes of both its cells.
            drawn = bool(text) and text != "\n"
            code = "%x" % ord(text[0]) if drawn else "0" if wide_before else "-"
            wide_before = drawn and attributes is not None and len(attributes) > 1
            back = attributes[0].back if attributes else None
            colour = "%02x%02x%02x" % (back.red >> 8, back.green >> 8, back.blue >> 8) if back else "000000"
            row.append("%s:%s" % (code, colour))
        out.append(" ".join(row))
    return out


def undrawn(lines):
    return sum(1 for line in lines for c in line.split(" ") if c.startswith("-:"))


def show(name):
    print("screen %s %d" % (name, 1 if scrolled() else 0))
    print("\n".join(cells()))
    sys.stdout.flush()


def tick():
    state["ticks"] += 1
    if state["ticks"] > 20 * 50:  # 20 s at 20 ms
        if state["phase"] == "starting":
            show("mid")  # what of the first full screen has come
        print("timeout")
        Gtk.main_quit()
        return False
    if state["phase"] == "starting" and undrawn(cells()) == 0:  # the first full screen has come
        state["phase"], state["since"] = "drawing", state["ticks"]
    elif state["phase"] == "drawing" and state["ticks"] - state["since"] >= 40:  # 0.8 s of frames
        show("mid")
        terminal.feed_child(b"q")
        state["phase"] = "ending"
    elif state["phase"] == "ended" and state["ticks"] - state["since"] >= 5:  # what came before the end is drawn
        show("end")
        print("status %d" % state["status"])
        Gtk.main_quit()
        return False
    return True


def exited(_terminal, status):
    state["status"] = os.waitstatus_to_exitcode(status) if hasattr(os, "waitstatus_to_exitcode") else status >> 8
    state["phase"], state["since"] = "ended", state["ticks"]


terminal.connect("child-exited", exited)
environment = ["%s=%s" % kv for kv in os.environ.items() if kv[0] not in ("LANG", "LC_ALL", "LC_CTYPE")]
environment.append("LC_ALL=C.UTF-8")
terminal.spawn_sync(Vte.PtyFlags.DEFAULT, None, argv, environment, GLib.SpawnFlags.DEFAULT, None, None, None)
GLib.timeout_add(20, tick)
Gtk.main()
