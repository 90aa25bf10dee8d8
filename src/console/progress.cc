// The batch progress line. The order of the colour operations matters as much
// as the text: each one changes only part of the attribute, so the attribute
// of every cell depends on the ones before it.
#include "console/progress.h"

#include <cinttypes>
#include <string>

#include "console/console.h"

namespace naro::console {

namespace {

const char THIN_BAR = '\xB3';
const char FULL_BAR = '\xDB';
const std::string THIN_CELLS(BAR_WIDTH, THIN_BAR);
const std::string FULL_CELLS(BAR_WIDTH, FULL_BAR);

// Where the counter begins: after the five cells of the kind tag.
constexpr int COUNTER_COLUMN = 6;

}  // namespace

// "[", the counter, "]": brackets light green, counter green, on black. Leaves
// light blue on blue for the bar.
void ProgressLine::draw_counter(const char* opening) {
  console_.set_background(COLOUR_BLACK);
  console_.set_foreground(COLOUR_GREEN);
  console_.high_intensity();
  console_.write(opening);
  console_.low_intensity();
  char counter[48];
  std::snprintf(counter, sizeof counter, "%3" PRIu64 ":%3" PRIu64, filesDone_, filesTotal_);
  console_.write(counter);
  console_.high_intensity();
  console_.write("]");
  console_.low_intensity();
  console_.set_background(COLOUR_BLUE);
  console_.set_foreground(COLOUR_LIGHT_BLUE);
}

// Whole cells for the share of files done, rounded up, and never more than
// the bar has, even for files that turned up after the count.
int ProgressLine::full_cells() const {
  // With nothing counted every file done is one the count did not see; the
  // ratio has no value, so the bar shows complete rather than dividing by 0.
  if (filesTotal_ == 0 || filesDone_ >= filesTotal_) return BAR_WIDTH;
  float x = static_cast<float>(static_cast<double>(filesDone_) / static_cast<double>(filesTotal_) *
                               BAR_WIDTH);
  int cells = 0;
  while (cells < x && cells < BAR_WIDTH) ++cells;
  return cells;
}

void ProgressLine::start(uint64_t fileCount) {
  filesTotal_ = fileCount;
  console_.outf("Files to process: %" PRIu64 "\n", filesTotal_);
  draw_counter("     [");
  console_.write(THIN_CELLS);
  console_.out("\r");
  console_.set_foreground(COLOUR_LIGHT_GREY);
}

// Brackets light green, tag green, on black; the five cells cover the five
// blanks that open the line.
void ProgressLine::show_tag(const char* tag) {
  console_.set_background(COLOUR_BLACK);
  console_.set_foreground(COLOUR_GREEN);
  console_.high_intensity();
  console_.write("[");
  console_.low_intensity();
  console_.write(tag);
  console_.high_intensity();
  console_.write("]");
  console_.low_intensity();
}

void ProgressLine::advance() {
  ++filesDone_;
  draw_counter("[");
  const size_t full = static_cast<size_t>(full_cells());
  console_.write(std::string_view(FULL_CELLS).substr(0, full));
  // The rest of the bar is drawn again too: once the counter has widened
  // (past 999 files done) the bar starts further right than the thin cells
  // drawn at the start, and it is still 40 cells.
  console_.write(std::string_view(THIN_CELLS).substr(full));
  console_.out("\r");
}

void ProgressLine::advance_without_tag() {
  console_.move_cursor(COUNTER_COLUMN, console_.cursor_row());
  advance();
}

}  // namespace naro::console
