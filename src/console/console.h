// The text console: the screen model (screen.h), mirrored to a terminal when
// there is one (terminal_mirror.h). The standard output and standard error
// streams are written through it too, because they share the screen and its
// cursor with the console: the progress line redraws itself with a carriage
// return on standard output, and a message on standard error lands where the
// cursor stands. Stream text that draws on the terminal, flush and
// end_on_terminal always bring the terminal up to date first.
#ifndef NARO_CONSOLE_CONSOLE_H_
#define NARO_CONSOLE_CONSOLE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "console/glyphs.h"
#include "console/screen.h"
#include "console/terminal_mirror.h"
#include "platform/byte_sink.h"
#include "platform/console_sinks.h"

namespace naro::console {

class Console {
 public:
  explicit Console(platform::ConsoleSinks sinks);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Attribute operations; each changes only its part of the attribute.
  void set_foreground(int colour);   // attribute = (attribute & 0x70) | (colour & 0x8F)
  void set_background(int colour);   // attribute = (attribute & 0x8F) | ((colour << 4) & 0x70)
  void high_intensity();             // set bit 3
  void low_intensity();              // clear bit 3
  uint8_t attribute() const { return screen_.attribute(); }

  // Console text: the program's own code page 437 characters, drawn at the
  // cursor in the current attribute. LF: one row down, same column; CR: column
  // 1; BEL: bell; BS: one left, not past column 1; every other byte (tab
  // included) is drawn as a glyph. After column 80 the cursor wraps to column 1
  // of the next row; past the bottom row the screen scrolls up one row, the new
  // row blank in the current attribute.
  void write(std::string_view text);
  void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  int cursor_column() const { return screen_.column(); }  // 1-based
  int cursor_row() const { return screen_.row(); }        // 1-based
  void move_cursor(int column, int row);

  // Whole-screen copy: rows top to bottom, columns left to right, character
  // byte then attribute byte.
  void save_screen(uint8_t (&copy)[SCREEN_COPY_SIZE]) const;
  void restore_screen(const uint8_t (&copy)[SCREEN_COPY_SIZE]);
  // While the screen is kept (saved, to be restored), stream text changes
  // the model only: the restore wipes it, so the terminal never shows it, and
  // a message it wipes leaves no row behind on the terminal.
  void keep_screen(bool kept) { screenKept_ = kept; }

  uint8_t char_at(int column, int row) const;
  uint8_t attribute_at(int column, int row) const;
  // The characters of one row, 80 bytes.
  std::string row_text(int row) const;

  // Standard output and standard error. A stream that is no terminal gets the
  // bytes unchanged. On a terminal, the text may hold bytes from outside (file
  // names, the tag line): every control character but the line breaks LF and
  // CR, and every byte that is not part of a valid UTF-8 character (or is one
  // of the C1 controls U+0080-U+009F), goes out as its code page 437 glyph,
  // so that no control sequence reaches the terminal. When the stream shows
  // on the mirrored terminal, the model follows as a text stream does:
  // characters drawn in the current attribute (a byte shown as a glyph is one
  // cell), LF as CR LF, CR to column 1. Stream text is written once, so on a
  // terminal narrower than the model it wraps as the terminal wraps it; the
  // model wraps after column 80 all the same. Text of carriage returns and
  // backspaces alone (the progress line's return to column 1) draws nothing
  // and ends a frame; it moves the model's cursor wherever the stream goes,
  // so that the mirror draws every frame in place when standard output is
  // redirected. On the terminal it goes out with the mirror's next bytes when
  // the stream is the terminal sink itself.
  void out(std::string_view text);
  void outf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void err(std::string_view text);
  // Standard error text in which the bytes `quote` covers are a name from
  // outside (single-file mode's file name): on a terminal a line break in
  // them is shown as its glyph too, as it is no line break of the message.
  void err(std::string_view text, Quote quote);
  void errf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Hands everything buffered on; the terminal's colours are brought to the
  // current attribute first, so that the end-of-run reset to light grey on
  // black gives the terminal its default colours back.
  void flush();

  // The program's own text on standard output (the usage screen). Where
  // standard output is the mirrored terminal, its code page 437 characters
  // 0x80-0xFF are shown as their glyphs, like the console's own text;
  // elsewhere the bytes go out unchanged.
  void out_own(std::string_view text);

  // At the end of the run: flushes, and where the cursor does not stand at the
  // start of an empty row, takes the terminal's cursor to the next line, so
  // that the shell's prompt does not overwrite what the run drew. The model
  // stays as it is.
  void end_on_terminal();

 private:
  bool mirroring() const { return sinks_.terminal != nullptr; }
  void stream_text(platform::ByteSink* sink, bool onTerminal, bool isTerminal, bool own,
                   std::string_view text, Quote quote = {});
  void stream_on_terminal(platform::ByteSink* sink, bool own, std::string_view text,
                          Quote quote);
  void stream_cursor_moves(platform::ByteSink* sink, std::string_view text);
  void changed();

  platform::ConsoleSinks sinks_;
  Screen screen_;
  TerminalMirror mirror_{sinks_, screen_};
  bool screenKept_ = false;
};

}  // namespace naro::console

#endif  // NARO_CONSOLE_CONSOLE_H_
