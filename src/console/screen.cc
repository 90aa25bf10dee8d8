// The screen model's cells, cursor and attribute.
#include "console/screen.h"

#include <cstring>

namespace naro::console {

namespace {

int clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

}  // namespace

void Screen::set_foreground(int colour) {
  attribute_ = static_cast<uint8_t>((attribute_ & 0x70) | (colour & 0x8F));
}

void Screen::set_background(int colour) {
  attribute_ = static_cast<uint8_t>((attribute_ & 0x8F) | ((colour << 4) & 0x70));
}

void Screen::high_intensity() { attribute_ |= 0x08; }

void Screen::low_intensity() { attribute_ &= static_cast<uint8_t>(~0x08); }

bool Screen::console_byte(uint8_t byte) {
  switch (byte) {
    case '\n':
      return next_row();
    case '\r':
      column_ = 1;
      return false;
    case '\b':
      if (column_ > 1) --column_;
      return false;
    default:
      cells_[row_ - 1][column_ - 1] = Cell{byte, attribute_};
      if (++column_ <= SCREEN_COLUMNS) return false;
      column_ = 1;
      return next_row();
  }
}

bool Screen::stream_byte(uint8_t byte, bool asGlyph) {
  switch (asGlyph ? 0x20 : byte) {
    case '\n':
      column_ = 1;
      next_row();
      return false;
    case '\r':
      column_ = 1;
      return false;
    case '\b':
      if (column_ > 1) --column_;
      return false;
    case '\a':
      return false;
    case '\t':
      column_ = ((column_ - 1) / 8 + 1) * 8 + 1;
      break;
    default:
      cells_[row_ - 1][column_ - 1] = Cell{byte, attribute_};
      ++column_;
      break;
  }
  if (column_ <= SCREEN_COLUMNS) return false;
  column_ = 1;
  next_row();
  return true;
}

void Screen::move_cursor(int column, int row) {
  column_ = clamp(column, 1, SCREEN_COLUMNS);
  row_ = clamp(row, 1, SCREEN_ROWS);
}

void Screen::save(uint8_t (&copy)[SCREEN_COPY_SIZE]) const {
  size_t at = 0;
  for (const auto& row : cells_) {
    for (const Cell& cell : row) {
      copy[at++] = cell.character;
      copy[at++] = cell.attribute;
    }
  }
}

void Screen::restore(const uint8_t (&copy)[SCREEN_COPY_SIZE]) {
  size_t at = 0;
  for (auto& row : cells_) {
    for (Cell& cell : row) {
      cell = Cell{copy[at], copy[at + 1]};
      at += 2;
    }
  }
}

uint8_t Screen::char_at(int column, int row) const {
  if (column < 1 || column > SCREEN_COLUMNS || row < 1 || row > SCREEN_ROWS) return 0;
  return cells_[row - 1][column - 1].character;
}

uint8_t Screen::attribute_at(int column, int row) const {
  if (column < 1 || column > SCREEN_COLUMNS || row < 1 || row > SCREEN_ROWS) return 0;
  return cells_[row - 1][column - 1].attribute;
}

std::string Screen::row_text(int row) const {
  std::string text;
  if (row < 1 || row > SCREEN_ROWS) return text;
  for (const Cell& cell : cells_[row - 1]) text += static_cast<char>(cell.character);
  return text;
}

bool Screen::cursor_row_blank() const {
  for (const Cell& cell : cells_[row_ - 1])
    if (cell.character != ' ') return false;
  return true;
}

// True when the screen scrolled.
bool Screen::next_row() {
  if (row_ < SCREEN_ROWS) {
    ++row_;
    return false;
  }
  scroll_up();
  return true;
}

void Screen::scroll_up() {
  std::memmove(cells_[0], cells_[1], sizeof(cells_) - sizeof(cells_[0]));
  for (Cell& cell : cells_[SCREEN_ROWS - 1]) cell = Cell{' ', attribute_};
}

}  // namespace naro::console
