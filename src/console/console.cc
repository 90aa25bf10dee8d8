// The console: the screen model, its terminal mirror, and the standard
// streams that share the screen and its cursor with them.
#include "console/console.h"

#include <cstdarg>
#include <cstdio>

namespace naro::console {

namespace {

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

// Where the terminal's cursor goes as the terminal draws stream text itself:
// it wraps at its own width, its last column waiting for the next character
// before it wraps; a line feed reaches it as CR LF. A character of more than
// one byte may take one cell or two, and a cursor whose column is not known
// may stand anywhere on its row: from then on neither the column nor the rows
// it went down are known.
class TerminalCursor {
 public:
  TerminalCursor(int column, int width) : column_(column), width_(width) {}
  void character(size_t bytes) {
    if (column_ == 0 || bytes > 1) {
      column_ = 0;
      unsure_ = true;
      return;
    }
    if (waiting_) {
      waiting_ = false;
      column_ = 1;
      ++rows_;
    }
    if (column_ < width_)
      ++column_;
    else
      waiting_ = true;
  }
  void carriage_return() {
    if (!unsure_) column_ = 1;
    waiting_ = false;
  }
  void line_feed() {
    carriage_return();
    ++rows_;
  }
  // 0 when not known (a last column waiting to wrap is as good as unknown).
  int column() const { return waiting_ || unsure_ ? 0 : column_; }
  // Whether it may have gone down other than `modelRows` rows.
  bool strays_from(int modelRows) const { return unsure_ || rows_ != modelRows; }

 private:
  int column_;
  int width_;
  int rows_ = 0;
  bool waiting_ = false;
  bool unsure_ = false;
};

}  // namespace

Console::Console(platform::ConsoleSinks sinks) : sinks_(sinks) {}

void Console::set_foreground(int colour) { screen_.set_foreground(colour); }

void Console::set_background(int colour) { screen_.set_background(colour); }

void Console::high_intensity() { screen_.high_intensity(); }

void Console::low_intensity() { screen_.low_intensity(); }

void Console::write(std::string_view text) {
  if (mirroring()) mirror_.drawing_on_row(screen_.row());
  for (char c : text) {
    const uint8_t byte = static_cast<uint8_t>(c);
    if (byte == '\a') {
      if (mirroring()) mirror_.append("\a");
      continue;
    }
    // Past the bottom the terminal must scroll with the model, at the next
    // frame.
    if (screen_.console_byte(byte) && mirroring()) mirror_.scrolled();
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

void Console::move_cursor(int column, int row) { screen_.move_cursor(column, row); }

void Console::save_screen(uint8_t (&copy)[SCREEN_COPY_SIZE]) const { screen_.save(copy); }

void Console::restore_screen(const uint8_t (&copy)[SCREEN_COPY_SIZE]) {
  screen_.restore(copy);
  changed();
}

uint8_t Console::char_at(int column, int row) const { return screen_.char_at(column, row); }

uint8_t Console::attribute_at(int column, int row) const {
  return screen_.attribute_at(column, row);
}

std::string Console::row_text(int row) const { return screen_.row_text(row); }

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

void Console::err(std::string_view text, Quote quote) {
  stream_text(sinks_.standardError, sinks_.errorOnTerminal, sinks_.errorIsTerminal, false, text,
              quote);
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
  if (!mirroring() || !mirror_.may_draw()) return;
  mirror_.end_of_run(screen_.column() != 1 || !screen_.cursor_row_blank());
}

void Console::flush() {
  sinks_.standardOutput->flush();
  sinks_.standardError->flush();
  if (mirroring()) mirror_.flush();
}

void Console::changed() {
  if (mirroring()) mirror_.changed();
}

// A stream that is no terminal gets its bytes unchanged; one that is gets
// the bytes from outside (never `own` text) as glyphs. When the stream shows
// on the mirrored terminal the model follows it.
void Console::stream_text(platform::ByteSink* sink, bool onTerminal, bool isTerminal, bool own,
                          std::string_view text, Quote quote) {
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
    for (char c : text) screen_.stream_byte(static_cast<uint8_t>(c));
    sink->write(text);
    if (mirroring()) mirror_.frame_point();
    return;
  }
  if (onTerminal) {
    stream_on_terminal(sink, own, text, quote);
    return;
  }
  if (isTerminal && !own)
    sink->write(shown_text(text, quote));
  else
    sink->write(text);
}

// The terminal draws the stream's bytes itself, where its own cursor stands
// in its own colours, so it is first brought up to date with the model. The
// text is written once, so it wraps as the terminal wraps it; where the
// terminal wrapped a row that the model did not, the rows above no longer
// stand where the mirror would look for them. While the screen is kept, the
// text changes the model only.
void Console::stream_on_terminal(platform::ByteSink* sink, bool own, std::string_view text,
                                 Quote quote) {
  const bool kept = mirroring() && screenKept_;
  if (mirroring() && !kept) {
    mirror_.bring_up_to_date();
    mirror_.update_width();
  }
  const bool drawing = mirroring() && mirror_.may_draw();
  TerminalCursor cursor(mirror_.terminal_column(), mirror_.width());
  int modelRows = 0;
  std::string bytes;
  for (size_t at = 0; at < text.size();) {
    const uint8_t byte = static_cast<uint8_t>(text[at]);
    const ShownUnit unit = own ? ShownUnit{} : shown_unit(text, at, quote.holds(at));
    if (unit.glyph)
      append_glyph(bytes, byte);
    else
      bytes.append(text.substr(at, unit.length));
    if (!unit.glyph && byte == '\n') {
      cursor.line_feed();
      ++modelRows;
    } else if (!unit.glyph && byte == '\r') {
      cursor.carriage_return();
    } else {
      cursor.character(unit.length);
    }
    bool wrapped = false;
    for (size_t i = 0; i < unit.length; ++i)
      wrapped = screen_.stream_byte(static_cast<uint8_t>(text[at + i]), unit.glyph) || wrapped;
    at += unit.length;
    if (!wrapped)
      continue;
    ++modelRows;
    // The model wrapped after column 80. A terminal of 80 columns or more is
    // told to wrap there too, between the stream's own bytes (one exactly as
    // wide waits to wrap there, so a line end after the 80th character leaves
    // the blank row the model has); a narrower one goes on wrapping at its own
    // width.
    if (!mirroring() || kept || mirror_.width() < SCREEN_COLUMNS)
      continue;
    sink->write(bytes);
    bytes.clear();
    if (sink != sinks_.terminal)
      sink->flush();
    if (drawing) {
      mirror_.append("\r\n");
      mirror_.hand_pending();
    }
    cursor.line_feed();
  }
  if (kept)
    return;
  sink->write(bytes);
  if (!mirroring())
    return;
  if (sink != sinks_.terminal)
    sink->flush();
  // The terminal has followed the same bytes (a line feed reaching it as CR
  // LF), from the state the model had.
  mirror_.followed_stream(cursor.column(), cursor.strays_from(modelRows));
}

// Text that only takes the cursor back (the progress line's carriage return
// after each redraw) draws nothing, so the terminal need not be brought up to
// date for it: its bytes join the mirror's, and the line is a frame that may
// be skipped. Whether they may join them is the mirror's last answer while it
// holds: they are written only when the mirror's are, and it asks before that.
void Console::stream_cursor_moves(platform::ByteSink* sink, std::string_view text) {
  for (char c : text) {
    screen_.stream_byte(static_cast<uint8_t>(c));
    mirror_.cursor_back(c);
  }
  if (sink == sinks_.terminal && mirror_.may_still_draw()) {
    mirror_.append(text);
  } else {
    mirror_.hand_pending();
    sink->write(text);
    sink->flush();
  }
  mirror_.frame_point();
}

}  // namespace naro::console
