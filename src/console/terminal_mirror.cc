// The mirror's frames, its relative cursor moves and its colours.
#include "console/terminal_mirror.h"

#include <algorithm>
#include <cstring>

#include "console/glyphs.h"

namespace naro::console {

namespace {

// About 30 frames a second: faster than the eye reads a counter, and few
// enough writes that a terminal costs a run next to nothing.
const int64_t FRAME_INTERVAL_MS = 30;
// The progress line as first drawn and after the first file are always
// shown, so a run shows at once that it has started and is moving.
const int FIRST_FRAMES = 2;

// DOS colour order is blue, green, red in bits 0-2; ANSI's is red, green, blue.
const int ANSI_COLOUR[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Light grey on black is whatever the user's terminal has as its default, so
// the end-of-run reset hands the terminal back as it was.
std::string sgr_for(uint8_t attribute, uint8_t previous) {
  if (attribute == 0x07) return "\x1b[0m";
  int foreground = attribute & 0x0F;
  int background = (attribute >> 4) & 0x07;
  int foregroundCode = foreground == 7  ? 39
                       : foreground < 8 ? 30 + ANSI_COLOUR[foreground]
                                        : 90 + ANSI_COLOUR[foreground - 8];
  int backgroundCode = background == 0 ? 49 : 40 + ANSI_COLOUR[background];
  std::string sgr = "\x1b[" + std::to_string(foregroundCode) + ";" + std::to_string(backgroundCode);
  if (attribute & 0x80)
    sgr += ";5";
  else if (previous & 0x80)
    sgr += ";25";
  return sgr + "m";
}

std::string csi_move(int count, char direction) {
  return "\x1b[" + std::to_string(count) + direction;
}

bool is_blank(uint8_t character) { return character == ' ' || character == 0; }

}  // namespace

TerminalMirror::TerminalMirror(const platform::ConsoleSinks& sinks, const Screen& screen)
    : sinks_(sinks), screen_(screen) {}

// The count of continues is read before the terminal is asked, so that a move
// while it answers is seen at the next question.
bool TerminalMirror::may_draw() {
  if (sinks_.terminalState == nullptr) return true;
  askedContinued_ = sinks_.terminalState->continued();
  mayDraw_ = sinks_.terminalState->may_draw();
  asked_ = true;
  if (sinks_.clock != nullptr) askedAt_ = sinks_.clock->milliseconds();
  return mayDraw_;
}

bool TerminalMirror::may_still_draw() {
  if (sinks_.terminalState == nullptr) return true;
  if (!asked_ || sinks_.clock == nullptr || sinks_.terminalState->continued() != askedContinued_ ||
      sinks_.clock->milliseconds() - askedAt_ >= FRAME_INTERVAL_MS)
    return may_draw();
  return mayDraw_;
}

// The terminal's width as it is now. What it shows past the narrower of the
// old and the new width is not known (a terminal made wider shows blanks
// there), so those cells are drawn again from the model when there is room.
void TerminalMirror::update_width() {
  int width = SCREEN_COLUMNS;
  if (sinks_.terminalState != nullptr) {
    const int columns = sinks_.terminalState->columns();
    if (columns > 0 && columns < SCREEN_COLUMNS) width = columns;
  }
  if (width == width_) return;
  for (int row = historyRows_; row < SCREEN_ROWS; ++row)
    for (int column = std::min(width, width_); column < SCREEN_COLUMNS; ++column)
      shown_[row][column] = Cell{' ', 0x07};
  if (terminalColumn_ > width) terminalColumn_ = 0;
  width_ = width;
}

void TerminalMirror::flush() {
  bring_up_to_date();
  sinks_.terminal->flush();
}

void TerminalMirror::scrolled() {
  // More than a screenful of scrolling leaves nothing of the old screen.
  if (pendingScrolls_ < SCREEN_ROWS) ++pendingScrolls_;
}

void TerminalMirror::append(std::string_view bytes) { pending_.append(bytes); }

void TerminalMirror::followed_stream(int column, bool wrapped) {
  terminalColumn_ = column;
  terminalRow_ = screen_.row();
  streamEndColumn_ = screen_.column();
  streamEndRow_ = screen_.row();
  std::memcpy(shown_, screen_.cells(), sizeof(shown_));
  if (wrapped)
    historyRows_ = screen_.column() == 1 ? screen_.row() - 1 : screen_.row();
  else
    historyRows_ = std::min(historyRows_, screen_.row() - 1);
}

void TerminalMirror::drawing_on_row(int row) {
  if (row <= historyRows_) historyRows_ = row - 1;
}

void TerminalMirror::cursor_back(char byte) {
  streamEndColumn_ = 0;
  if (byte == '\r')
    terminalColumn_ = 1;
  else if (terminalColumn_ > 1)
    --terminalColumn_;
}

void TerminalMirror::end_of_run(bool newLine) {
  // A run that ended early leaves the model's colours as they were; the
  // user's terminal gets its own colours back all the same.
  mirror_attribute(0x07);
  if (newLine) mirror_new_line();
  hand_pending();
  sinks_.terminal->flush();
}

// A frame is due when the terminal has not been brought up to date for a
// frame interval; without a clock every change is one.
void TerminalMirror::changed() {
  if (sinks_.clock != nullptr && framed_ &&
      sinks_.clock->milliseconds() - lastFrame_ < FRAME_INTERVAL_MS)
    return;
  show_frame();
}

void TerminalMirror::frame_point() {
  if (framePoints_ < FIRST_FRAMES) {
    ++framePoints_;
    show_frame();
    return;
  }
  changed();
}

void TerminalMirror::show_frame() {
  // In the background nothing is drawn: what the terminal shows stays as the
  // mirror knows it, and the next frame in the foreground catches up.
  if (!may_draw()) {
    frame_shown();
    return;
  }
  send_changes();
  mirror_move(screen_.column(), screen_.row());
  hand_pending();
  frame_shown();
}

// Before the terminal draws something itself (stream text) or is left alone
// for a while (flush): the cells, the cursor and the colours, as the model has
// them.
void TerminalMirror::bring_up_to_date() {
  if (!may_draw()) {
    frame_shown();
    return;
  }
  send_changes();
  mirror_attribute(screen_.attribute());
  mirror_move(screen_.column(), screen_.row());
  hand_pending();
  frame_shown();
}

void TerminalMirror::frame_shown() {
  framed_ = true;
  if (sinks_.clock != nullptr) lastFrame_ = sinks_.clock->milliseconds();
}

void TerminalMirror::send_changes() {
  update_width();
  if (pendingScrolls_ > 0) send_scrolls();
  for (int row = historyRows_; row < SCREEN_ROWS; ++row) {
    if (std::memcmp(screen_.cells()[row], shown_[row], sizeof(shown_[row])) == 0) continue;
    for (int column = 0; column < SCREEN_COLUMNS; ++column) {
      const Cell& wanted = screen_.cells()[row][column];
      Cell& shown = shown_[row][column];
      if (wanted == shown) continue;
      // Past the terminal's width: not drawn, so that the line is cut rather
      // than wrapped, and drawn when the terminal is made wide enough.
      if (column >= width_) continue;
      if (!looks_the_same(wanted, shown)) {
        mirror_move(column + 1, row + 1);
        mirror_attribute(wanted.attribute);
        mirror_glyph(wanted.character);
      }
      shown = wanted;
    }
  }
}

// Blank cells differ only in their background; without colours only the
// characters show.
bool TerminalMirror::looks_the_same(const Cell& wanted, const Cell& shown) const {
  const bool blank = is_blank(wanted.character) && is_blank(shown.character);
  if (wanted.character != shown.character && !blank) return false;
  if (!sinks_.colour) return true;
  if (blank) return ((wanted.attribute ^ shown.attribute) & 0x70) == 0;
  return wanted.attribute == shown.attribute;
}

// The model scrolled as often as the terminal has line feeds to catch up
// with. They are sent on the bottom row, before the changes, which are then
// the changes from what the terminal shows after scrolling. A terminal fills
// its new rows with the background it has, or with its default; without a
// background it has the default either way.
void TerminalMirror::send_scrolls() {
  mirror_move(1, SCREEN_ROWS);
  if (terminalAttribute_ & 0x70) mirror_attribute(terminalAttribute_ & 0x0F);
  pending_.append(static_cast<size_t>(pendingScrolls_), '\n');
  const int kept = SCREEN_ROWS - pendingScrolls_;
  std::memmove(shown_[0], shown_[pendingScrolls_], sizeof(shown_[0]) * kept);
  for (int row = kept; row < SCREEN_ROWS; ++row)
    for (Cell& cell : shown_[row]) cell = Cell{' ', terminalAttribute_};
  historyRows_ = std::max(0, historyRows_ - pendingScrolls_);
  pendingScrolls_ = 0;
}

void TerminalMirror::mirror_attribute(uint8_t attribute) {
  if (attribute == terminalAttribute_ || !sinks_.colour) return;
  pending_ += sgr_for(attribute, terminalAttribute_);
  terminalAttribute_ = attribute;
}

void TerminalMirror::mirror_glyph(uint8_t character) {
  streamEndColumn_ = 0;
  if (character >= 0x20 && character < 0x7F)
    pending_ += static_cast<char>(character);
  else
    append_glyph(pending_, character);
  ++terminalColumn_;
  // A terminal exactly as wide as the line now waits to wrap and a wider one
  // does not; a carriage return puts both at column 1 of the same row.
  if (terminalColumn_ > width_) {
    pending_ += '\r';
    terminalColumn_ = 1;
  }
}

// A CR before the LF: the terminal may or may not add it itself.
void TerminalMirror::mirror_new_line() {
  streamEndColumn_ = 0;
  if (terminalColumn_ != 1) pending_ += '\r';
  pending_ += '\n';
  terminalColumn_ = 1;
  if (terminalRow_ < SCREEN_ROWS) ++terminalRow_;
}

// The cursor goes no further right than the terminal's last column, where a
// terminal stops it.
void TerminalMirror::mirror_move(int column, int row) {
  if (column == streamEndColumn_ && row == streamEndRow_) return;
  streamEndColumn_ = 0;
  column = std::min(column, width_);
  if (row < terminalRow_)
    pending_ += csi_move(terminalRow_ - row, 'A');
  else if (row > terminalRow_)
    pending_ += csi_move(row - terminalRow_, 'B');
  terminalRow_ = row;
  if (terminalColumn_ == 0) {
    pending_ += '\r';
    terminalColumn_ = 1;
  }
  if (column == terminalColumn_) return;
  if (column == 1)
    pending_ += '\r';
  else if (column < terminalColumn_)
    pending_ += csi_move(terminalColumn_ - column, 'D');
  else
    pending_ += csi_move(column - terminalColumn_, 'C');
  terminalColumn_ = column;
}

void TerminalMirror::hand_pending() {
  if (pending_.empty()) return;
  if (!may_draw()) {
    pending_.clear();
    return;
  }
  sinks_.terminal->write(pending_);
  pending_.clear();
}

}  // namespace naro::console
