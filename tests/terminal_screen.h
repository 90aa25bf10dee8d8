// A small terminal for the tests: it takes the bytes a terminal receives and
// keeps what it would show. It knows what the console's mirror may send (UTF-8
// text, CR, LF, BS, BEL, tab, the cursor moves ESC [ n A/B/C/D and the colour
// sequences ESC [ ... m) and notes anything else as unknown. It wraps as a
// terminal of its width does, scrolls at its bottom row filling the new row
// with the current background (or, as some terminals do, with the default
// one), and, like a terminal behind a tty that turns LF
// into CR LF, takes a line feed to column 1. Colours are read back as PC
// attributes: the terminal's default colours are light grey on black. What
// scrolls off its top is kept, as a terminal's scrollback keeps it.
#ifndef NARO_TESTS_TERMINAL_SCREEN_H_
#define NARO_TESTS_TERMINAL_SCREEN_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TerminalScreen {
 public:
  // Blank in the default colours, the cursor at column 1 of the bottom row.
  explicit TerminalScreen(int columns = 80, int rows = 25, bool scrollsInBackground = true);

  void feed(std::string_view bytes);
  // The window made `columns` wide: what it shows stays where it is (no
  // reflow), new columns are blank and the cursor stays within the width.
  void resize(int columns);

  // 1-based, as the console counts.
  char32_t character_at(int column, int row) const;
  uint8_t attribute_at(int column, int row) const;
  // A row as UTF-8 text, all its columns.
  std::string row_text(int row) const;
  // Everything it shows and has scrolled off its top, as lines of text: a
  // row that it wrapped into the next is one line with it, trailing blanks
  // are dropped, and blank lines before the first and after the last line
  // that is not blank are left out.
  std::vector<std::string> lines() const;
  // Every character drawn into a cell, in order.
  const std::vector<char32_t>& drawn_at(int column, int row) const;
  // The colours it draws in now.
  uint8_t attribute() const { return attribute_; }
  int cursor_column() const { return column_; }
  int cursor_row() const { return row_; }
  int bells() const { return bells_; }
  // Escape sequences and control bytes it does not know, as received.
  const std::vector<std::string>& unknown() const { return unknown_; }
  // Whether any colour sequence arrived.
  bool saw_colour() const { return sawColour_; }

 private:
  struct Cell {
    char32_t character = U' ';
    uint8_t attribute = 0x07;
    std::vector<char32_t> drawn;
  };
  struct Row {
    std::string text;
    bool wrapped = false;  // the terminal wrapped it into the next row
  };
  Cell& cell(int column, int row);
  const Cell& cell(int column, int row) const;
  void print(char32_t character);
  void line_feed();
  void control(uint8_t byte);
  void csi(std::string_view parameters, char final);
  void select_graphic_rendition(std::string_view parameters);

  int columns_;
  int rows_;
  bool scrollsInBackground_;
  std::vector<Cell> cells_;
  std::vector<bool> wrapped_;   // each row's Row::wrapped
  std::vector<Row> scrolledOff_;
  int column_ = 1;
  int row_;
  bool wrapPending_ = false;
  uint8_t attribute_ = 0x07;
  int bells_ = 0;
  bool sawColour_ = false;
  std::vector<std::string> unknown_;
  std::string partial_;  // an escape sequence or a UTF-8 character cut off by the end of a feed
};

#endif  // NARO_TESTS_TERMINAL_SCREEN_H_
