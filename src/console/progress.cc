// The batch progress line. The order of the colour operations matters as much
// as the text: each one changes only part of the attribute, so the attribute
// of every cell depends on the ones before it.
#include "console/progress.h"

#include <string>

#include "console/console.h"
#include "run/run_state.h"

namespace {

const char THIN_BAR = '\xB3';
const char FULL_BAR = '\xDB';

// "[", the counter, "]": brackets light green, counter green, on black. Leaves
// light blue on blue for the bar.
void draw_counter(Console& console, const char* opening) {
  console.set_background(COLOUR_BLACK);
  console.set_foreground(COLOUR_GREEN);
  console.high_intensity();
  console.write(opening);
  console.low_intensity();
  console.printf("%3d:%3d", runState.filesDone, runState.filesTotal);
  console.high_intensity();
  console.write("]");
  console.low_intensity();
  console.set_background(COLOUR_BLUE);
  console.set_foreground(COLOUR_LIGHT_BLUE);
}

// Whole cells for the share of files done, rounded up. Past the count (a file
// that appeared after it) the bar grows beyond its 40 cells.
int full_cells() {
  // With nothing counted every file done is one the count did not see; the
  // ratio has no value, so the bar shows complete rather than dividing by 0.
  if (runState.filesTotal == 0)
    return BAR_WIDTH;
  float x = static_cast<float>(static_cast<double>(runState.filesDone) /
                               runState.filesTotal * BAR_WIDTH);
  int cells = 0;
  while (cells < x)
    ++cells;
  return cells;
}

}  // namespace

void start_progress(Console& console, int fileCount) {
  runState.filesTotal = static_cast<uint16_t>(fileCount);
  console.outf("Files to process: %d\n", runState.filesTotal);
  draw_counter(console, "     [");
  console.write(std::string(BAR_WIDTH, THIN_BAR));
  console.out("\r");
  console.set_foreground(COLOUR_LIGHT_GREY);
}

void advance_progress(Console& console) {
  ++runState.filesDone;
  draw_counter(console, "[");
  console.write(std::string(full_cells(), FULL_BAR));
  console.out("\r");
}
