// What a terminal shows of the report: the program's standard output as
// written, drawn into rows. A carriage return puts the cursor back to the
// start of its row and later characters overwrite the row's cells (the
// blanking of an answered prompt, then the next line over it); a line feed
// ends the row. Cells are characters (code points), as on a terminal.
'use strict';
class TerminalView {
  constructor() {
    this.rows = [];   // finished rows
    this.row = [];    // the row the cursor is on, as characters
    this.column = 0;
    this.decoder = new TextDecoder('utf-8');
  }
  // Takes the next bytes of the report; returns the rows that this piece
  // finished (each without its line feed).
  write(bytes) {
    const finished = [];
    for (const ch of this.decoder.decode(bytes, { stream: true })) {
      if (ch === '\n') {
        finished.push(this.row.join(''));
        this.row = [];
        this.column = 0;
      } else if (ch === '\r') {
        this.column = 0;
      } else {
        this.row[this.column++] = ch;
      }
    }
    this.rows.push(...finished);
    return finished;
  }
  // The row the cursor is on.
  current() { return this.row.join(''); }
  // Everything shown: the finished rows, each with its line end, then the
  // cursor's row.
  text() { return this.rows.map((r) => r + '\n').join('') + this.current(); }
}
if (typeof module !== 'undefined') module.exports = { TerminalView };
