// The text console model and its terminal mirror. The model is the truth: every
// cell, the attribute and the cursor live here, and tests read them back. When
// there is a terminal, the mirror tells it what changed with ANSI escape
// sequences and UTF-8 glyphs. It cannot know where on the user's screen the
// model stands, so it only ever moves the cursor relative to where it left it,
// and it does the model's wrap and scroll itself rather than trusting the
// terminal's width.
//
// The mirror keeps a copy of what the terminal shows and, when it brings the
// terminal up to date, sends only the cells that differ from the model. A
// batch run redraws its progress line for every file, far more often than a
// screen can show, so between those hand-offs that cannot wait (stream text,
// flush, the end of the run) it does so at most once a frame interval.
#include "console/console.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace naro::console {

namespace {

// About 30 frames a second: faster than the eye reads a counter, and few
// enough writes that a terminal costs a run next to nothing.
const int64_t FRAME_INTERVAL_MS = 30;
// The progress line as first drawn and after the first file are always
// shown, so a run shows at once that it has started and is moving.
const int FIRST_FRAMES = 2;

// Unicode code points of the code page 437 glyphs. Byte 0 shows as a space; a
// drawn byte of the control range shows as the PC's picture of it.
const char16_t CP437_GLYPHS[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// DOS colour order is blue, green, red in bits 0-2; ANSI's is red, green, blue.
const int ANSI_COLOUR[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void append_utf8(std::string& out, char16_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

// Light grey on black is whatever the user's terminal has as its default, so
// the end-of-run reset hands the terminal back as it was.
std::string sgr_for(uint8_t attribute, uint8_t previous) {
  if (attribute == 0x07)
    return "\x1b[0m";
  int foreground = attribute & 0x0F;
  int background = (attribute >> 4) & 0x07;
  int foregroundCode = foreground == 7   ? 39
                       : foreground < 8 ? 30 + ANSI_COLOUR[foreground]
                                        : 90 + ANSI_COLOUR[foreground - 8];
  int backgroundCode = background == 0 ? 49 : 40 + ANSI_COLOUR[background];
  std::string sgr = "\x1b[" + std::to_string(foregroundCode) + ";" +
                    std::to_string(backgroundCode);
  if (attribute & 0x80)
    sgr += ";5";
  else if (previous & 0x80)
    sgr += ";25";
  return sgr + "m";
}

std::string csi_move(int count, char direction) {
  return "\x1b[" + std::to_string(count) + direction;
}

std::string format_text(const char* format, va_list arguments) {
  va_list measure;
  va_copy(measure, arguments);
  int length = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0)
    return std::string();
  std::string text(static_cast<size_t>(length) + 1, '\0');
  vsnprintf(text.data(), text.size(), format, arguments);
  text.resize(static_cast<size_t>(length));
  return text;
}

int clamp(int value, int low, int high) {
  return value < low ? low : value > high ? high : value;
}

bool is_blank(uint8_t character) { return character == ' ' || character == 0; }

// The length of the valid UTF-8 character that starts at `at`, or 0. Overlong
// forms, surrogates and code points past U+10FFFF are not valid; the C1
// controls U+0080-U+009F count as invalid too, since a terminal may act on
// them as it does on ESC.
size_t utf8_length(std::string_view text, size_t at) {
  const uint8_t lead = static_cast<uint8_t>(text[at]);
  size_t length = 0;
  uint8_t low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    if (lead == 0xC2) low = 0xA0;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    const uint8_t byte = static_cast<uint8_t>(text[at + i]);
    if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

// How a stream byte from outside reaches a terminal: `length` bytes that go
// as they are (a printable character, a line break, a valid UTF-8
// character), or, when `glyph` is set, the one byte as its code page 437
// glyph.
struct ShownUnit {
  size_t length = 1;
  bool glyph = false;
};

ShownUnit shown_unit(std::string_view text, size_t at) {
  const uint8_t byte = static_cast<uint8_t>(text[at]);
  if (byte == '\n' || byte == '\r') return {};
  if (byte < 0x20 || byte == 0x7F) return {1, true};
  if (byte < 0x80) return {};
  const size_t length = utf8_length(text, at);
  if (length == 0) return {1, true};
  return {length, false};
}

// Stream text for a terminal that does not show the model: only the bytes
// from outside change.
std::string shown_text(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const ShownUnit unit = shown_unit(text, at);
    if (unit.glyph)
      append_utf8(shown, CP437_GLYPHS[static_cast<uint8_t>(text[at])]);
    else
      shown.append(text.substr(at, unit.length));
    at += unit.length;
  }
  return shown;
}

}  // namespace

char16_t glyph_code_point(uint8_t character) { return CP437_GLYPHS[character]; }

Console::Console(platform::ConsoleSinks sinks) : sinks_(sinks) {}

void Console::set_foreground(int colour) {
  attribute_ = static_cast<uint8_t>((attribute_ & 0x70) | (colour & 0x8F));
}

void Console::set_background(int colour) {
  attribute_ = static_cast<uint8_t>((attribute_ & 0x8F) | ((colour << 4) & 0x70));
}

void Console::high_intensity() { attribute_ |= 0x08; }

void Console::low_intensity() { attribute_ &= static_cast<uint8_t>(~0x08); }

void Console::write(std::string_view text) {
  for (char c : text) {
    uint8_t byte = static_cast<uint8_t>(c);
    switch (byte) {
      case '\n':
        next_console_row();
        break;
      case '\r':
        column_ = 1;
        break;
      case '\a':
        if (mirroring())
          pending_ += '\a';
        break;
      case '\b':
        if (column_ > 1)
          --column_;
        break;
      default:
        draw(byte);
        break;
    }
  }
  changed();
}

void Console::printf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = format_text(format, arguments);
  va_end(arguments);
  write(text);
}

void Console::move_cursor(int column, int row) {
  column_ = clamp(column, 1, SCREEN_COLUMNS);
  row_ = clamp(row, 1, SCREEN_ROWS);
}

void Console::save_screen(uint8_t (&copy)[SCREEN_COPY_SIZE]) const {
  size_t at = 0;
  for (const auto& row : cells_) {
    for (const Cell& cell : row) {
      copy[at++] = cell.character;
      copy[at++] = cell.attribute;
    }
  }
}

void Console::restore_screen(const uint8_t (&copy)[SCREEN_COPY_SIZE]) {
  size_t at = 0;
  for (auto& row : cells_) {
    for (Cell& cell : row) {
      cell = Cell{copy[at], copy[at + 1]};
      at += 2;
    }
  }
  changed();
}

uint8_t Console::char_at(int column, int row) const {
  if (column < 1 || column > SCREEN_COLUMNS || row < 1 || row > SCREEN_ROWS)
    return 0;
  return cells_[row - 1][column - 1].character;
}

uint8_t Console::attribute_at(int column, int row) const {
  if (column < 1 || column > SCREEN_COLUMNS || row < 1 || row > SCREEN_ROWS)
    return 0;
  return cells_[row - 1][column - 1].attribute;
}

std::string Console::row_text(int row) const {
  std::string text;
  if (row < 1 || row > SCREEN_ROWS)
    return text;
  for (const Cell& cell : cells_[row - 1])
    text += static_cast<char>(cell.character);
  return text;
}

void Console::out(std::string_view text) {
  stream_text(sinks_.standardOutput, sinks_.outputOnTerminal, sinks_.outputIsTerminal, false, text);
}

void Console::outf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = format_text(format, arguments);
  va_end(arguments);
  out(text);
}

void Console::err(std::string_view text) {
  stream_text(sinks_.standardError, sinks_.errorOnTerminal, sinks_.errorIsTerminal, false, text);
}

void Console::errf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = format_text(format, arguments);
  va_end(arguments);
  err(text);
}

void Console::out_own(std::string_view text) {
  platform::ByteSink* const sink = sinks_.standardOutput;
  if (!mirroring() || sink != sinks_.terminal) {
    stream_text(sink, sinks_.outputOnTerminal, false, true, text);
    return;
  }
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (static_cast<uint8_t>(text[i]) < 0x80) continue;
    stream_text(sink, sinks_.outputOnTerminal, false, true, text.substr(start, i - start));
    // Drawn through the mirror, which is standard output here.
    write(text.substr(i, 1));
    start = i + 1;
  }
  stream_text(sink, sinks_.outputOnTerminal, false, true, text.substr(start));
}

void Console::end_on_terminal() {
  flush();
  if (!mirroring() || !may_draw()) return;
  // A run that ended early leaves the model's colours as they were; the
  // user's terminal gets its own colours back all the same.
  mirror_attribute(0x07);
  bool rowEmpty = true;
  for (int column = 1; column <= SCREEN_COLUMNS; ++column)
    if (char_at(column, row_) != ' ') rowEmpty = false;
  if (column_ != 1 || !rowEmpty)
    mirror_new_line();
  hand_pending();
  sinks_.terminal->flush();
}

void Console::flush() {
  sinks_.standardOutput->flush();
  sinks_.standardError->flush();
  if (!mirroring())
    return;
  bring_terminal_up_to_date();
  sinks_.terminal->flush();
}

bool Console::may_draw() const {
  return sinks_.terminalState == nullptr || sinks_.terminalState->may_draw();
}

// The terminal's width as it is now. What it shows past the narrower of the
// old and the new width is not known (a terminal made wider shows blanks
// there), so those cells are drawn again from the model when there is room.
void Console::update_width() {
  int width = SCREEN_COLUMNS;
  if (sinks_.terminalState != nullptr) {
    const int columns = sinks_.terminalState->columns();
    if (columns > 0 && columns < SCREEN_COLUMNS) width = columns;
  }
  if (width == width_) return;
  for (auto& row : shown_)
    for (int column = std::min(width, width_); column < SCREEN_COLUMNS; ++column)
      row[column] = Cell{' ', 0x07};
  if (terminalColumn_ > width) terminalColumn_ = 0;
  width_ = width;
}

// A stream that is no terminal gets its bytes unchanged; one that is gets
// the bytes from outside (never `own` text) as glyphs. When the stream shows
// on the mirrored terminal the model follows it.
void Console::stream_text(platform::ByteSink* sink, bool onTerminal, bool isTerminal, bool own,
                          std::string_view text) {
  if (text.empty())
    return;
  const bool cursorOnly = text.find_first_not_of("\r\b") == std::string_view::npos;
  if (cursorOnly && onTerminal && mirroring()) {
    stream_cursor_moves(sink, text);
    return;
  }
  if (cursorOnly) {
    // The end of a redraw of the progress line, wherever the stream went:
    // the line's next frame starts at column 1 again.
    for (char c : text)
      follow_stream_byte(static_cast<uint8_t>(c));
    sink->write(text);
    if (mirroring())
      frame_point();
    return;
  }
  if (onTerminal) {
    stream_on_terminal(sink, own, text);
    return;
  }
  if (isTerminal && !own)
    sink->write(shown_text(text));
  else
    sink->write(text);
}

// The terminal draws the stream's bytes itself, where its own cursor stands
// in its own colours, so it is first brought up to date with the model. A
// line that reaches the terminal's width is cut there: the rest of its cells
// are followed by the model but not sent.
void Console::stream_on_terminal(platform::ByteSink* sink, bool own, std::string_view text) {
  if (mirroring()) {
    bring_terminal_up_to_date();
    update_width();
  }
  const bool drawing = mirroring() && may_draw();
  bool columnKnown = true;
  std::string bytes;
  for (size_t at = 0; at < text.size();) {
    const uint8_t byte = static_cast<uint8_t>(text[at]);
    const ShownUnit unit = own ? ShownUnit{} : shown_unit(text, at);
    const bool cell = unit.glyph || byte >= 0x20;
    if (!cell || column_ <= width_) {
      if (unit.glyph)
        append_utf8(bytes, CP437_GLYPHS[byte]);
      else
        bytes.append(text.substr(at, unit.length));
    } else {
      columnKnown = false;
    }
    if (unit.length > 1)
      columnKnown = false;
    bool wrapped = false;
    for (size_t i = 0; i < unit.length; ++i)
      wrapped = follow_stream_byte(static_cast<uint8_t>(text[at + i]), unit.glyph) || wrapped;
    at += unit.length;
    if (!wrapped || !mirroring())
      continue;
    // The model wrapped after column 80. The terminal may be wider, so it is
    // told to wrap there too, between the stream's own bytes.
    sink->write(bytes);
    bytes.clear();
    if (sink != sinks_.terminal)
      sink->flush();
    if (drawing) {
      pending_ += "\r\n";
      hand_pending();
    }
    columnKnown = true;
  }
  sink->write(bytes);
  if (!mirroring())
    return;
  if (sink != sinks_.terminal)
    sink->flush();
  // The terminal has followed the same bytes (a line feed reaching it as CR
  // LF), from the state the model had.
  terminalColumn_ = columnKnown && column_ <= width_ ? column_ : 0;
  terminalRow_ = row_;
  std::memcpy(shown_, cells_, sizeof(cells_));
}

// Text that only takes the cursor back (the progress line's carriage return
// after each redraw) draws nothing, so the terminal need not be brought up to
// date for it: its bytes join the mirror's, and the line is a frame that may
// be skipped.
void Console::stream_cursor_moves(platform::ByteSink* sink, std::string_view text) {
  for (char c : text) {
    follow_stream_byte(static_cast<uint8_t>(c));
    if (c == '\r')
      terminalColumn_ = 1;
    else if (terminalColumn_ > 1)
      --terminalColumn_;
  }
  if (sink == sinks_.terminal && may_draw()) {
    pending_.append(text);
  } else {
    hand_pending();
    sink->write(text);
    sink->flush();
  }
  frame_point();
}

// Moves the model as a text stream moves the screen; a byte shown as a glyph
// is drawn as one. True when the byte took the cursor past column 80.
bool Console::follow_stream_byte(uint8_t byte, bool asGlyph) {
  switch (asGlyph ? 0x20 : byte) {
    case '\n':
      column_ = 1;
      next_row();
      return false;
    case '\r':
      column_ = 1;
      return false;
    case '\b':
      if (column_ > 1)
        --column_;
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
  if (column_ <= SCREEN_COLUMNS)
    return false;
  column_ = 1;
  next_row();
  return true;
}

void Console::draw(uint8_t character) {
  cells_[row_ - 1][column_ - 1] = Cell{character, attribute_};
  if (++column_ > SCREEN_COLUMNS) {
    column_ = 1;
    next_console_row();
  }
}

// Console text going down a row (a line feed, or the wrap after column 80).
// Past the bottom the terminal must scroll with the model, at the next frame;
// more than a screenful of scrolling leaves nothing of the old screen.
void Console::next_console_row() {
  if (row_ == SCREEN_ROWS && mirroring() && pendingScrolls_ < SCREEN_ROWS)
    ++pendingScrolls_;
  next_row();
}

void Console::next_row() {
  if (row_ < SCREEN_ROWS) {
    ++row_;
    return;
  }
  scroll_up();
}

void Console::scroll_up() {
  std::memmove(cells_[0], cells_[1], sizeof(cells_) - sizeof(cells_[0]));
  for (Cell& cell : cells_[SCREEN_ROWS - 1])
    cell = Cell{' ', attribute_};
}

// A frame is due when the terminal has not been brought up to date for a
// frame interval; without a clock every change is one.
void Console::changed() {
  if (!mirroring())
    return;
  if (sinks_.clock != nullptr && framed_ &&
      sinks_.clock->milliseconds() - lastFrame_ < FRAME_INTERVAL_MS)
    return;
  show_frame();
}

void Console::frame_point() {
  if (framePoints_ < FIRST_FRAMES) {
    ++framePoints_;
    show_frame();
    return;
  }
  changed();
}

void Console::show_frame() {
  // In the background nothing is drawn: what the terminal shows stays as the
  // mirror knows it, and the next frame in the foreground catches up.
  if (!may_draw()) {
    frame_shown();
    return;
  }
  send_changes();
  mirror_move(column_, row_);
  hand_pending();
  frame_shown();
}

// Before the terminal draws something itself (stream text) or is left alone
// for a while (flush): the cells, the cursor and the colours, as the model has
// them.
void Console::bring_terminal_up_to_date() {
  if (!may_draw()) {
    frame_shown();
    return;
  }
  send_changes();
  mirror_attribute(attribute_);
  mirror_move(column_, row_);
  hand_pending();
  frame_shown();
}

void Console::frame_shown() {
  framed_ = true;
  if (sinks_.clock != nullptr)
    lastFrame_ = sinks_.clock->milliseconds();
}

void Console::send_changes() {
  update_width();
  if (pendingScrolls_ > 0)
    send_scrolls();
  for (int row = 0; row < SCREEN_ROWS; ++row) {
    if (std::memcmp(cells_[row], shown_[row], sizeof(cells_[row])) == 0)
      continue;
    for (int column = 0; column < SCREEN_COLUMNS; ++column) {
      const Cell& wanted = cells_[row][column];
      Cell& shown = shown_[row][column];
      if (wanted == shown)
        continue;
      // Past the terminal's width: not drawn, so that the line is cut rather
      // than wrapped, and drawn when the terminal is made wide enough.
      if (column >= width_)
        continue;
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
bool Console::looks_the_same(const Cell& wanted, const Cell& shown) const {
  const bool blank = is_blank(wanted.character) && is_blank(shown.character);
  if (wanted.character != shown.character && !blank)
    return false;
  if (!sinks_.colour)
    return true;
  if (blank)
    return ((wanted.attribute ^ shown.attribute) & 0x70) == 0;
  return wanted.attribute == shown.attribute;
}

// The model scrolled as often as the terminal has line feeds to catch up
// with. They are sent on the bottom row, before the changes, which are then
// the changes from what the terminal shows after scrolling. A terminal fills
// its new rows with the background it has, or with its default; without a
// background it has the default either way.
void Console::send_scrolls() {
  mirror_move(1, SCREEN_ROWS);
  if (terminalAttribute_ & 0x70)
    mirror_attribute(terminalAttribute_ & 0x0F);
  pending_.append(static_cast<size_t>(pendingScrolls_), '\n');
  const int kept = SCREEN_ROWS - pendingScrolls_;
  std::memmove(shown_[0], shown_[pendingScrolls_], sizeof(shown_[0]) * kept);
  for (int row = kept; row < SCREEN_ROWS; ++row)
    for (Cell& cell : shown_[row])
      cell = Cell{' ', terminalAttribute_};
  pendingScrolls_ = 0;
}

void Console::mirror_attribute(uint8_t attribute) {
  if (attribute == terminalAttribute_ || !sinks_.colour)
    return;
  pending_ += sgr_for(attribute, terminalAttribute_);
  terminalAttribute_ = attribute;
}

void Console::mirror_glyph(uint8_t character) {
  if (character >= 0x20 && character < 0x7F)
    pending_ += static_cast<char>(character);
  else
    append_utf8(pending_, CP437_GLYPHS[character]);
  ++terminalColumn_;
  // A terminal exactly as wide as the line now waits to wrap and a wider one
  // does not; a carriage return puts both at column 1 of the same row.
  if (terminalColumn_ > width_) {
    pending_ += '\r';
    terminalColumn_ = 1;
  }
}

// A CR before the LF: the terminal may or may not add it itself.
void Console::mirror_new_line() {
  if (terminalColumn_ != 1)
    pending_ += '\r';
  pending_ += '\n';
  terminalColumn_ = 1;
  if (terminalRow_ < SCREEN_ROWS)
    ++terminalRow_;
}

// The cursor goes no further right than the terminal's last column, where a
// terminal stops it.
void Console::mirror_move(int column, int row) {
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
  if (column == terminalColumn_)
    return;
  if (column == 1)
    pending_ += '\r';
  else if (column < terminalColumn_)
    pending_ += csi_move(terminalColumn_ - column, 'D');
  else
    pending_ += csi_move(column - terminalColumn_, 'C');
  terminalColumn_ = column;
}

void Console::hand_pending() {
  if (pending_.empty() || !mirroring())
    return;
  if (!may_draw()) {
    pending_.clear();
    return;
  }
  sinks_.terminal->write(pending_);
  pending_.clear();
}

}  // namespace naro::console
