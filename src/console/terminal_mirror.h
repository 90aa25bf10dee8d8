// The terminal mirror: tells a terminal what changed on the screen model,
// with ANSI escape sequences and UTF-8 glyphs. It cannot know where on the
// user's screen the model stands, so it only ever moves the cursor relative to
// where it left it, and it does the model's wrap and scroll itself rather than
// trusting the terminal's width.
//
// It keeps a copy of what the terminal shows and, when it brings the terminal
// up to date, sends only the cells that differ from the model. A batch run
// redraws its progress line for every file, far more often than a screen can
// show, so between those hand-offs that cannot wait (stream text, flush, the
// end of the run) it does so at most once a frame interval. The terminal is
// shown no column past its width (the model's rows are cut there, never
// wrapped over themselves), and nothing at all while the run is in the
// background. Stream text, which the terminal draws itself, wraps at the
// terminal's width; where it wrapped a row the model did not, the rows above
// it on the terminal are history, which the mirror no longer draws on.
#ifndef NARO_CONSOLE_TERMINAL_MIRROR_H_
#define NARO_CONSOLE_TERMINAL_MIRROR_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "console/screen.h"
#include "platform/console_sinks.h"

namespace naro::console {

class TerminalMirror {
 public:
  // `sinks.terminal` is the terminal; `screen` is the model it shows.
  TerminalMirror(const platform::ConsoleSinks& sinks, const Screen& screen);

  // False while the run is in the background: nothing is drawn then. Asks
  // the terminal; whatever is drawn is asked about first.
  bool may_draw();
  // The last answer of may_draw while it still holds: the run has not been
  // continued since, and no frame interval has passed (without a clock it
  // never holds). For what must not ask the terminal for every file but
  // draws nothing itself.
  bool may_still_draw();
  // The columns the terminal has, up to the model's 80, as last read.
  int width() const { return width_; }
  // The terminal cursor's column as the mirror left it; 0 when not known.
  int terminal_column() const { return terminalColumn_; }
  // Reads the terminal's width again.
  void update_width();

  // The model changed: a frame is drawn if one is due.
  void changed();
  // The end of a redraw of the progress line: the first frames are always
  // drawn, later ones when due.
  void frame_point();
  // Before the terminal draws something itself (stream text) or is left alone
  // for a while (flush): the cells, the cursor and the colours, as the model
  // has them.
  void bring_up_to_date();
  // Everything drawn so far to the terminal, and the terminal flushed.
  void flush();

  // The model scrolled on console text: the terminal scrolls with it at the
  // next frame.
  void scrolled();
  // Bytes for the terminal after what the mirror has drawn so far: a bell,
  // the line break that tells it to wrap, the stream's own cursor moves.
  void append(std::string_view bytes);
  void hand_pending();

  // The terminal drew stream text itself, from the state the model had, and
  // now shows the model, its cursor on the model's row at `column` (0: not
  // known). Where it `wrapped` a row the model did not, the rows above the
  // cursor's, and the cursor's own when the cursor stands past column 1,
  // become history.
  void followed_stream(int column, bool wrapped);
  // Console text is about to be drawn on `row`: it is no history.
  void drawing_on_row(int row);
  // The terminal's cursor went back with the stream's CR or BS.
  void cursor_back(char byte);

  // At the end of the run: the terminal's default colours, and a new line
  // when `newLine`, so that the shell's prompt does not overwrite what the
  // run drew.
  void end_of_run(bool newLine);

 private:
  void show_frame();
  void frame_shown();
  void send_changes();
  bool looks_the_same(const Cell& wanted, const Cell& shown) const;
  void send_scrolls();
  void mirror_attribute(uint8_t attribute);
  void mirror_glyph(uint8_t character);
  void mirror_new_line();
  void mirror_move(int column, int row);

  const platform::ConsoleSinks& sinks_;
  const Screen& screen_;
  // What the terminal shows now, as far as the mirror has told it: its cells,
  // colours and cursor.
  Cells shown_;
  uint8_t terminalAttribute_ = 0x07;
  // 0 when the mirror cannot know the column (stream text with characters of
  // more than one byte, or a cut line): its next move starts from column 1.
  int terminalColumn_ = 1;
  int terminalRow_ = SCREEN_ROWS;
  int pendingScrolls_ = 0;  // model scrolls the terminal has not made yet
  // Rows 1 to historyRows_ are history: where the terminal shows them is not
  // known, so they are never drawn on.
  int historyRows_ = 0;
  // The model's cursor where stream text last left it, while the terminal's
  // cursor still stands where that text left it (0: not so). The two need not
  // be in the same column once the terminal has wrapped the text, and the
  // next stream text goes on from there.
  int streamEndColumn_ = 0;
  int streamEndRow_ = 0;
  int width_ = SCREEN_COLUMNS;
  std::string pending_;  // bytes not yet handed to the terminal sink
  // Pacing: when the terminal was last brought up to date, whether it ever
  // was, and how many frame points (the progress line's carriage returns)
  // have gone by.
  int64_t lastFrame_ = 0;
  bool framed_ = false;
  int framePoints_ = 0;
  // The terminal's last answer to may_draw, when it was given, and how often
  // the run had been continued by then.
  bool asked_ = false;
  bool mayDraw_ = true;
  int64_t askedAt_ = 0;
  unsigned askedContinued_ = 0;
};

}  // namespace naro::console

#endif  // NARO_CONSOLE_TERMINAL_MIRROR_H_
