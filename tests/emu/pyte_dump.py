"""Replays a recorded byte stream into pyte, as the Linux console shows it, and prints its screen at each byte
offset given:  python3 pyte_dump.py [--eight-bit] FILE COLUMNS ROWS OFFSET...
With --eight-bit the terminal is an 8-bit one: bytes are ISO-8859-1, and 0x80-0x9F are C1 controls.

The output is that of xterm_dump.js, in the console's colours. The console has 16 foregrounds, made of bold and
the eight base colours: SGR 90-97 sets bold with the base colour, 30-37 keeps bold, 22 and 0 clear it. pyte
does the same. Its backgrounds are the eight base colours: 100-107 give the dark ones. pyte sets bold with
100-107 as well, which the console does not (its csi_m sets bold for 90-97 only), so they reach pyte as 40-47.
"""
import sys

import pyte

BASE = {"black": 0, "red": 1, "green": 2, "brown": 3, "blue": 4, "magenta": 5, "cyan": 6, "white": 7}


class Console(pyte.Screen):
    def select_graphic_rendition(self, *attrs, **kwargs):
        super().select_graphic_rendition(*[a - 60 if 100 <= a <= 107 else a for a in attrs], **kwargs)


def colour(name, bold):
    if name not in BASE:
        return -1 if name == "default" else 999
    return BASE[name] + (8 if bold else 0)


def main():
    args = sys.argv[1:]
    eight_bit = args[0] == "--eight-bit"
    if eight_bit:
        args = args[1:]
    path, columns, rows = args[0], int(args[1]), int(args[2])
    offsets = [int(o) for o in args[3:]]
    with open(path, "rb") as f:
        data = f.read()
    screen = Console(columns, rows)
    stream = pyte.ByteStream(screen)
    stream.use_utf8 = not eight_bit
    out = []
    start = 0
    for end in offsets:
        stream.feed(data[start:end])
        start = end
        out.append("screen %d" % end)
        cursor = screen.cursor
        out.append("cursor %d %d %d" % (min(cursor.x, columns - 1), cursor.y, 0 if cursor.hidden else 1))
        for y in range(rows):
            line = screen.buffer[y]
            cells = []
            for x in range(columns):
                c = line[x]
                point = ord(c.data[0]) if c.data else 0x20
                cells.append("%x,%d,%d" % (point, colour(c.fg, c.bold), colour(c.bg, False)))
            out.append(" ".join(cells))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
