// The batch progress line: the kind tag of the file being examined, a
// done/total counter and a 40-cell bar, redrawn in place after every file.
// It draws through the console and ends each redraw with a carriage return on
// standard output, which brings the shared cursor back to the start of the line
// for the next kind tag. The batch run owns one for the length of its scan.
#ifndef NARO_CONSOLE_PROGRESS_H_
#define NARO_CONSOLE_PROGRESS_H_

#include <cstdint>

namespace naro::console {

class Console;

constexpr int BAR_WIDTH = 40;

class ProgressLine {
 public:
  explicit ProgressLine(Console& console) : console_(console) {}

  // Takes the count of files the scan will visit, announces it on standard
  // output and draws the line: five blanks, the counter, 40 thin bars.
  void start(uint64_t fileCount);
  // Draws "[TAG]", the kind tag of the file being examined, at the cursor,
  // which stands at column 1 of the progress line.
  void show_tag(const char* tag);
  // Counts one file done and redraws the counter and the bar, starting at the
  // cursor, which stands right after the kind tag.
  void advance();
  // Counts a file that was left out of the listing: no tag is drawn for it, so
  // the counter is drawn where it always stands, after the last tag.
  void advance_without_tag();

  uint64_t files_done() const { return filesDone_; }
  uint64_t files_total() const { return filesTotal_; }

 private:
  void draw_counter(const char* opening);
  int full_cells() const;

  Console& console_;
  // Every file of any directory is counted: the fields widen past 999 and
  // never wrap.
  uint64_t filesDone_ = 0;
  uint64_t filesTotal_ = 0;
};

}  // namespace naro::console

#endif  // NARO_CONSOLE_PROGRESS_H_
