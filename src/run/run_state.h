// The one program-wide state record. It starts zeroed and lives for the whole
// process; the command line, the batch run, the progress line and the archive
// extractors read and fill it.
#ifndef NARO_RUN_RUN_STATE_H_
#define NARO_RUN_RUN_STATE_H_

#include <cstdint>
#include <string>

constexpr int TAG_MAX = 45;
constexpr int SCREEN_BYTES = 80 * 25 * 2;

struct RunState {
  uint8_t batchMode = 0;
  uint8_t showUsage = 0;
  uint8_t haveDestPath = 0;
  // Destination directory, ending in '/' once set. The host's path limit applies
  // rather than a fixed buffer, so nothing can overrun.
  std::string destPath;
  // Path of the single-file output; empty in batch mode.
  std::string outputPath;
  char tagLine[TAG_MAX + 1] = {};
  uint8_t tagLength = 0;
  uint16_t filesDone = 0;
  uint16_t filesTotal = 0;
  uint8_t savedScreen[SCREEN_BYTES] = {};
  int savedCursorX = 0;
  int savedCursorY = 0;
};

extern RunState runState;

// Back to the zero state; for tests that drive several runs in one process.
void reset_run_state();

#endif  // NARO_RUN_RUN_STATE_H_
