#!/usr/bin/python3
# Shows a command in a VTE terminal widget (the terminal of GNOME Terminal, xfce4-terminal, lxterminal and sakura),
# 80 x 25, under the X server that DISPLAY names, for a number of seconds, then closes the terminal, which hangs the
# command up. For bench/terminals, which measures what the showing costs. Usage: vte_show.py SECONDS -- ARGV...
import os
import sys
import warnings

seconds = float(sys.argv[1])
argv = sys.argv[sys.argv.index("--") + 1:]  # before GTK takes the "--" out

import gi  # noqa: E402

gi.require_version("Gtk", "3.0")
gi.require_version("Vte", "2.91")
from gi.repository import GLib, Gtk, Vte  # noqa: E402

warnings.simplefilter("ignore")

terminal = Vte.Terminal()
terminal.set_size(80, 25)
window = Gtk.Window()
window.add(terminal)
window.show_all()
environment = ["%s=%s" % kv for kv in os.environ.items() if kv[0] not in ("LANG", "LC_ALL", "LC_CTYPE")]
environment.append("LC_ALL=C.UTF-8")
terminal.spawn_sync(Vte.PtyFlags.DEFAULT, None, argv, environment, GLib.SpawnFlags.DEFAULT, None, None, None)
GLib.timeout_add(int(seconds * 1000), Gtk.main_quit)
Gtk.main()
