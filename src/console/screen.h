// The 80x25 model of the PC's colour text screen: a code page 437 character
// and an attribute byte per cell, one current attribute, one cursor. It is
// always exact: tests read it back, and the terminal mirror draws from it.
#ifndef NARO_CONSOLE_SCREEN_H_
#define NARO_CONSOLE_SCREEN_H_

#include <cstdint>
#include <string>

namespace naro::console {

constexpr int SCREEN_COLUMNS = 80;
constexpr int SCREEN_ROWS = 25;
constexpr int SCREEN_COPY_SIZE = SCREEN_COLUMNS * SCREEN_ROWS * 2;

// Colours of the attribute byte (bits 0-3 foreground, bit 3 intensity, bits 4-6
// background, bit 7 blink).
enum Colour : int {
  COLOUR_BLACK = 0,
  COLOUR_BLUE = 1,
  COLOUR_GREEN = 2,
  COLOUR_CYAN = 3,
  COLOUR_RED = 4,
  COLOUR_LIGHT_GREY = 7,
  COLOUR_LIGHT_BLUE = 9,
  COLOUR_LIGHT_GREEN = 10,
  COLOUR_LIGHT_CYAN = 11,
};

struct Cell {
  uint8_t character = ' ';
  uint8_t attribute = 0x07;
  bool operator==(const Cell&) const = default;
};

using Cells = Cell[SCREEN_ROWS][SCREEN_COLUMNS];

class Screen {
 public:
  // Attribute operations; each changes only its part of the attribute.
  void set_foreground(int colour);  // attribute = (attribute & 0x70) | (colour & 0x8F)
  void set_background(int colour);  // attribute = (attribute & 0x8F) | ((colour << 4) & 0x70)
  void high_intensity();            // set bit 3
  void low_intensity();             // clear bit 3
  uint8_t attribute() const { return attribute_; }

  // One byte of console text. LF: one row down, same column; CR: column 1;
  // BS: one left, not past column 1; every other byte (tab included) is drawn
  // as a glyph in the current attribute, and after column 80 the cursor wraps
  // to column 1 of the next row. Past the bottom row the screen scrolls up
  // one row, the new row blank in the current attribute; true when it did.
  bool console_byte(uint8_t byte);

  // One byte of a text stream that shows on the screen: LF to column 1 of the
  // next row, CR to column 1, BS one left, BEL nothing, tab to the next tab
  // stop, every other byte (or any byte `asGlyph`) drawn. True when it took
  // the cursor past column 80, to the next row.
  bool stream_byte(uint8_t byte, bool asGlyph = false);

  int column() const { return column_; }  // 1-based
  int row() const { return row_; }        // 1-based
  void move_cursor(int column, int row);

  // Whole-screen copy: rows top to bottom, columns left to right, character
  // byte then attribute byte.
  void save(uint8_t (&copy)[SCREEN_COPY_SIZE]) const;
  void restore(const uint8_t (&copy)[SCREEN_COPY_SIZE]);

  uint8_t char_at(int column, int row) const;
  uint8_t attribute_at(int column, int row) const;
  // The characters of one row, 80 bytes.
  std::string row_text(int row) const;
  // True when the cursor's row holds nothing but blanks.
  bool cursor_row_blank() const;

  const Cells& cells() const { return cells_; }

 private:
  bool next_row();
  void scroll_up();

  Cells cells_;
  uint8_t attribute_ = 0x07;
  int column_ = 1;
  int row_ = SCREEN_ROWS;
};

}  // namespace naro::console

#endif  // NARO_CONSOLE_SCREEN_H_
