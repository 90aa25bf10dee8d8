// Saves the whole screen and the cursor when it is made and puts them back
// when it goes. Batch mode keeps the screen so around the messages of the
// kinds whose row says so: what the messages drew over the progress line is
// wiped again, as the listing has always done for those kinds. (The programs
// naro starts cannot draw on it: their output goes to /dev/null.) What the
// streams write meanwhile therefore never reaches the terminal
// (Console::keep_screen).
#ifndef NARO_CONSOLE_SCREEN_KEEPER_H_
#define NARO_CONSOLE_SCREEN_KEEPER_H_

#include <cstdint>

#include "console/console.h"

namespace naro::console {

class ScreenKeeper {
 public:
  // Keeps nothing when `keep` is false.
  ScreenKeeper(Console& console, bool keep) : console_(console), keep_(keep) {
    if (!keep_) return;
    console_.save_screen(savedScreen);
    savedCursorX = console_.cursor_column();
    savedCursorY = console_.cursor_row();
    console_.keep_screen(true);
  }
  ~ScreenKeeper() {
    if (!keep_) return;
    console_.restore_screen(savedScreen);
    console_.move_cursor(savedCursorX, savedCursorY);
    console_.keep_screen(false);
  }
  ScreenKeeper(const ScreenKeeper&) = delete;
  ScreenKeeper& operator=(const ScreenKeeper&) = delete;

 private:
  Console& console_;
  bool keep_;
  uint8_t savedScreen[SCREEN_COPY_SIZE];
  int savedCursorX = 0;
  int savedCursorY = 0;
};

}  // namespace naro::console

#endif  // NARO_CONSOLE_SCREEN_KEEPER_H_
