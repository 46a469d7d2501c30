// Replays a recorded byte stream into xterm.js (headless) and prints its screen at each byte offset given:
//   node xterm_dump.js FILE COLUMNS ROWS OFFSET...
// Each screen: "screen OFFSET", "cursor X Y VISIBLE", then one line per row of cells "CODEPOINT,FG,BG" (hex code
// point; colours -1 for the default, 0-15 for the palette, 999 for anything else).
'use strict';
const fs = require('fs');
const { Terminal } = require('@xterm/headless');

const [file, columns, rows, ...offsets] = process.argv.slice(2);
const data = fs.readFileSync(file);
const term = new Terminal({ cols: Number(columns), rows: Number(rows), scrollback: 0, allowProposedApi: true });

// DECTCEM, as the parser sees it; returning false lets xterm.js act on the sequence too.
let visible = true;
const watch = (final, shown) =>
  term.parser.registerCsiHandler({ prefix: '?', final }, (params) => {
    if (params.includes(25)) visible = shown;
    return false;
  });
watch('h', true);
watch('l', false);

const colour = (isDefault, isPalette, value) => (isDefault ? -1 : isPalette && value < 16 ? value : 999);

const out = [];
function dump(offset) {
  const buffer = term.buffer.active;
  out.push(`screen ${offset}`);
  out.push(`cursor ${Math.min(buffer.cursorX, term.cols - 1)} ${buffer.cursorY} ${visible ? 1 : 0}`);
  const cell = buffer.getNullCell();
  for (let y = 0; y < term.rows; ++y) {
    const line = buffer.getLine(buffer.viewportY + y);
    const cells = [];
    for (let x = 0; x < term.cols; ++x) {
      line.getCell(x, cell);
      const chars = cell.getChars();
      const point = chars === '' ? 0x20 : chars.codePointAt(0);
      const fg = colour(cell.isFgDefault(), cell.isFgPalette(), cell.getFgColor());
      const bg = colour(cell.isBgDefault(), cell.isBgPalette(), cell.getBgColor());
      cells.push(`${point.toString(16)},${fg},${bg}`);
    }
    out.push(cells.join(' '));
  }
}

let start = 0;
function next(i) {
  if (i === offsets.length) {
    process.stdout.write(out.join('\n') + '\n');
    return;
  }
  const end = Number(offsets[i]);
  term.write(data.subarray(start, end), () => {
    dump(end);
    start = end;
    next(i + 1);
  });
}
next(0);
