// Keeps the screen safe from an archiver that may draw on it: the whole screen
// and the cursor are saved when the keeper is made and put back when it goes.
// What the streams write meanwhile is wiped by then, so it never reaches the
// terminal (Console::keep_screen).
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
