/*
 * Plays a stream of bytes on a grid of character cells as a terminal would, and lets a test ask
 * what is then shown. feed() cuts the stream into escape sequences, control characters and UTF-8
 * characters and passes them to csi(), control() and print(), which share the cursor, the current
 * attribute and the pending wrap. What the model does not know is collected in unknown_ instead of
 * being dropped. Rows pushed off the top are kept, so that lines() can return the scrollback too.
 * Columns and rows count from 1.
 */
#include "terminal_screen.h"

#include <algorithm>
#include <cstdlib>

namespace {

// ANSI colour order is red, green, blue in bits 0-2; the PC's is blue, green,
// red. The swap is its own inverse.
const uint8_t PC_COLOUR[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Any other byte ends the sequence: of ESC [ ? 25 l, the part up to the question mark is recorded
// as unknown and "25l" is printed as text.
bool csi_parameter(char c) { return (c >= '0' && c <= '9') || c == ';'; }

}  // namespace

// The cursor starts on the bottom row, so the first line feed already scrolls.
TerminalScreen::TerminalScreen(int columns, int rows, bool scrollsInBackground)
    : columns_(columns),
      rows_(rows),
      scrollsInBackground_(scrollsInBackground),
      cells_(static_cast<size_t>(columns * rows)),
      wrapped_(static_cast<size_t>(rows)),
      row_(rows) {}

// Cells lie row by row: at 80 columns, column 3 of row 2 is index 80 + 2 = 82. The range is not
// checked here, so callers must keep to 1..columns_ and 1..rows_.
TerminalScreen::Cell& TerminalScreen::cell(int column, int row) {
  return cells_[static_cast<size_t>((row - 1) * columns_ + (column - 1))];
}

const TerminalScreen::Cell& TerminalScreen::cell(int column, int row) const {
  return cells_[static_cast<size_t>((row - 1) * columns_ + (column - 1))];
}

char32_t TerminalScreen::character_at(int column, int row) const { return cell(column, row).character; }

uint8_t TerminalScreen::attribute_at(int column, int row) const { return cell(column, row).attribute; }

// Holds what was printed into the cell, oldest first, and is empty where nothing was. The history
// moves up with its row on a scroll. The reference points into cells_, so it must not be kept
// across resize().
const std::vector<char32_t>& TerminalScreen::drawn_at(int column, int row) const {
  return cell(column, row).drawn;
}

std::string TerminalScreen::row_text(int row) const {
  std::string text;
  for (int column = 1; column <= columns_; ++column) {
    char32_t c = character_at(column, row);
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else if (c < 0x800) {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      // For example U+2588 becomes E2 96 88.
      text += static_cast<char>(0xE0 | (c >> 12));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

std::vector<std::string> TerminalScreen::lines() const {
  std::vector<Row> rows = scrolledOff_;
  for (int row = 1; row <= rows_; ++row) rows.push_back(Row{row_text(row), wrapped_[row - 1]});
  std::vector<std::string> lines;
  std::string line;
  for (const Row& row : rows) {
    line += row.text;
    // A wrapped row goes on in the next one, so its trailing blanks belong to the text and stay.
    if (row.wrapped) continue;
    // For an all-blank line the search gives npos, and npos + 1 is 0, so the whole line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
    line.clear();
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  size_t first = 0;
  while (first < lines.size() && lines[first].empty()) ++first;
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(first));
  return lines;
}

// Keeps the cells that fit and cuts off the rest; text is not wrapped anew.
void TerminalScreen::resize(int columns) {
  std::vector<Cell> cells(static_cast<size_t>(columns * rows_));
  for (int row = 1; row <= rows_; ++row)
    for (int column = 1; column <= std::min(columns, columns_); ++column)
      cells[static_cast<size_t>((row - 1) * columns + (column - 1))] = cell(column, row);
  cells_ = std::move(cells);
  // Only now may the width change: cell() finds its index with columns_, and the loop above still
  // read the old grid.
  columns_ = columns;
  column_ = std::min(column_, columns_);
  wrapPending_ = false;
}

// The bytes may be split anywhere. A sequence or character cut off at the end leaves the loop
// through one of the breaks, waits in partial_ and is put before the next call's bytes.
void TerminalScreen::feed(std::string_view bytes) {
  std::string data = partial_;
  data.append(bytes);
  partial_.clear();
  size_t i = 0;
  while (i < data.size()) {
    const uint8_t byte = static_cast<uint8_t>(data[i]);
    if (byte == 0x1B) {
      if (i + 1 == data.size()) break;
      if (data[i + 1] != '[') {
        // Only these two bytes are skipped. The rest of, say, a title sequence is then played as
        // ordinary text.
        unknown_.push_back(data.substr(i, 2));
        i += 2;
        continue;
      }
      size_t end = i + 2;
      while (end < data.size() && csi_parameter(data[end])) ++end;
      if (end == data.size()) break;
      csi(std::string_view(data).substr(i + 2, end - i - 2), data[end]);
      i = end + 1;
      continue;
    }
    if (byte < 0x20 || byte == 0x7F) {
      control(byte);
      ++i;
      continue;
    }
    // The lead byte's high bits give the length. 0 means that it cannot start a character: a lone
    // 9B is recorded as unknown and shown as one U+FFFD.
    const size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3
                                          : (byte >> 3) == 0x1E ? 4 : 0;
    if (length == 0) {
      unknown_.push_back(data.substr(i, 1));
      print(U'\uFFFD');
      ++i;
      continue;
    }
    if (i + length > data.size()) break;
    // The mask keeps the lead byte's payload: for E2 96 88 it is 0F, leaving 2, and the loop makes
    // that 96 and then 2588 (hex).
    char32_t character = length == 1 ? byte : byte & (0x7F >> length);
    for (size_t k = 1; k < length; ++k)
      character = (character << 6) | (static_cast<uint8_t>(data[i + k]) & 0x3F);
    print(character);
    i += length;
  }
  partial_ = data.substr(i);
}

// Filling the last column only marks a wrap as pending; the next character carries it out. A full
// row followed by CR LF therefore leaves no empty row behind it.
void TerminalScreen::print(char32_t character) {
  if (wrapPending_) {
    wrapPending_ = false;
    column_ = 1;
    // Must come before line_feed(), which on the bottom row moves the flags up with their rows.
    // The bottom row thus never stays flagged, and lines() always ends on a finished line.
    wrapped_[static_cast<size_t>(row_ - 1)] = true;
    line_feed();
  }
  Cell& target = cell(column_, row_);
  target.character = character;
  target.attribute = attribute_;
  target.drawn.push_back(character);
  if (column_ == columns_)
    wrapPending_ = true;
  else
    ++column_;
}

void TerminalScreen::line_feed() {
  if (row_ < rows_) {
    ++row_;
    return;
  }
  // The top row has to be saved before the move below overwrites it.
  scrolledOff_.push_back(Row{row_text(1), wrapped_[0]});
  wrapped_.erase(wrapped_.begin());
  wrapped_.push_back(false);
  std::move(cells_.begin() + columns_, cells_.end(), cells_.begin());
  // The new row gets the plain foreground in any case; with attribute 0x19 and
  // scrollsInBackground_ set, it becomes 0x17.
  const uint8_t background = scrollsInBackground_ ? attribute_ & 0x70 : 0;
  for (int column = 1; column <= columns_; ++column)
    cell(column, rows_) = Cell{U' ', static_cast<uint8_t>(0x07 | background), {}};
}

void TerminalScreen::control(uint8_t byte) {
  switch (byte) {
    case '\r':
      column_ = 1;
      break;
    case '\n':
      line_feed();
      column_ = 1;
      break;
    case '\b':
      if (column_ > 1) --column_;
      break;
    case '\a':
      ++bells_;
      return;
    case '\t':
      // To the next of columns 9, 17, 25 and so on, but not past the edge: from 78 the stop would
      // be 81, so at 80 columns it is 80.
      column_ = std::min(columns_, ((column_ - 1) / 8 + 1) * 8 + 1);
      break;
    default:
      unknown_.push_back(std::string(1, static_cast<char>(byte)));
      return;
  }
  wrapPending_ = false;
}

void TerminalScreen::csi(std::string_view parameters, char final) {
  // Returns before wrapPending_ is cleared: a colour change after the last column must not cancel
  // the wrap.
  if (final == 'm') {
    select_graphic_rendition(parameters);
    return;
  }
  // A missing count means 1. The moves below stop at the edges and never scroll.
  const int count = parameters.empty() ? 1 : std::atoi(std::string(parameters).c_str());
  switch (final) {
    case 'A':
      row_ = std::max(1, row_ - count);
      break;
    case 'B':
      row_ = std::min(rows_, row_ + count);
      break;
    case 'C':
      column_ = std::min(columns_, column_ + count);
      break;
    case 'D':
      column_ = std::max(1, column_ - count);
      break;
    default:
      unknown_.push_back("\x1b[" + std::string(parameters) + final);
      return;
  }
  wrapPending_ = false;
}

// Applies the codes from left to right to a PC attribute byte: foreground in the low four bits
// (0x08 is bright), background in 0x70, blinking in 0x80. From 0x07, "94;44" gives 0x09 and then
// 0x19. Even a plain reset counts as seen colour.
void TerminalScreen::select_graphic_rendition(std::string_view parameters) {
  sawColour_ = true;
  size_t start = 0;
  for (;;) {
    size_t end = parameters.find(';', start);
    std::string piece(parameters.substr(start, end == std::string_view::npos ? end : end - start));
    // An empty piece is 0, so ESC [ m resets.
    const int code = piece.empty() ? 0 : std::atoi(piece.c_str());
    if (code == 0)
      attribute_ = 0x07;
    else if (code == 5)
      attribute_ |= 0x80;
    else if (code == 25)
      attribute_ &= 0x7F;
    else if (code >= 30 && code <= 37)
      attribute_ = static_cast<uint8_t>((attribute_ & 0xF0) | PC_COLOUR[code - 30]);
    else if (code == 39)
      attribute_ = static_cast<uint8_t>((attribute_ & 0xF0) | 0x07);
    else if (code >= 90 && code <= 97)
      attribute_ = static_cast<uint8_t>((attribute_ & 0xF0) | 0x08 | PC_COLOUR[code - 90]);
    else if (code >= 40 && code <= 47)
      attribute_ = static_cast<uint8_t>((attribute_ & 0x8F) | (PC_COLOUR[code - 40] << 4));
    else if (code == 49)
      attribute_ &= 0x8F;
    else
      unknown_.push_back("\x1b[" + std::string(parameters) + "m");
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}
