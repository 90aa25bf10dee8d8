// The batch progress line: the kind tag of the file being examined, a
// done/total counter and a 40-cell bar, redrawn in place after every file.
// It draws through the console and ends each redraw with a carriage return on
// standard output, which brings the shared cursor back to the start of the line
// for the next kind tag.
#ifndef NARO_CONSOLE_PROGRESS_H_
#define NARO_CONSOLE_PROGRESS_H_

class Console;

constexpr int BAR_WIDTH = 40;

// Takes the count of files the scan will visit, announces it on standard
// output and draws the line: five blanks, the counter, 40 thin bars.
void start_progress(Console& console, int fileCount);
// Counts one file done and redraws the counter and the bar, starting at the
// cursor, which stands right after the kind tag.
void advance_progress(Console& console);

#endif  // NARO_CONSOLE_PROGRESS_H_
