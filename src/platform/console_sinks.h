// Where the console's output goes: the two standard streams and the terminal
// the screen model is mirrored to, with whether each stream shows on that
// terminal, how the terminal may be drawn on, and the clock that paces it. The
// platform fills one in for the process; tests fill one in with string sinks.
#ifndef NARO_PLATFORM_CONSOLE_SINKS_H_
#define NARO_PLATFORM_CONSOLE_SINKS_H_

#include "platform/byte_sink.h"
#include "platform/clock.h"

namespace naro::platform {

// What the console asks the terminal it mirrors to while it draws: the
// platform answers for the real terminal, tests with fakes.
class TerminalState {
 public:
  virtual ~TerminalState() = default;
  // The terminal's width in columns as it is now (the window may have been
  // resized since the start); 0 when it cannot say.
  virtual int columns() const = 0;
  // Whether drawing now is welcome: false while the run is not in the
  // terminal's foreground process group, where a write could stop it.
  virtual bool may_draw() const = 0;
  // A count that goes up each time the run is continued (SIGCONT). A shell
  // continues a job whenever it moves it to the foreground or the background
  // (and a stopped run is in neither until it is continued), so while the
  // count stays the same the answer of may_draw stays good; it is read again
  // all the same once a frame interval has passed. 0 always: never continued.
  virtual unsigned continued() const { return 0; }
};

struct ConsoleSinks {
  ByteSink* standardOutput = nullptr;  // required
  ByteSink* standardError = nullptr;   // required
  // The terminal the model is mirrored to with ANSI escape sequences and UTF-8
  // glyphs; null when there is none, and then nothing is drawn anywhere.
  ByteSink* terminal = nullptr;
  // Whether standard output / standard error show on that terminal. Their text
  // then moves the model's cursor. When standardOutput is itself the terminal
  // sink, outputOnTerminal is true and the mirror's bytes and the stream's bytes
  // share one sink, in order.
  bool outputOnTerminal = false;
  bool errorOnTerminal = false;
  // False when the user asked for no colours: the mirror then sends characters
  // and cursor moves only, never a colour sequence.
  bool colour = true;
  // Paces the mirror: while the model changes faster than a screen can follow,
  // the terminal is brought up to date about once a frame interval instead of
  // at every change. Null: every change is sent at once.
  const Clock* clock = nullptr;
  // Whether standard output / standard error is a terminal at all (whatever
  // TERM says, mirrored or not): bytes from outside are then shown in glyphs
  // rather than sent raw, so a file name cannot carry a control sequence to
  // it. A stream that is no terminal gets its bytes unchanged.
  bool outputIsTerminal = false;
  bool errorIsTerminal = false;
  // The mirrored terminal's width and whether it may be drawn on now. Null:
  // 80 columns, always.
  const TerminalState* terminalState = nullptr;
};

}  // namespace naro::platform

#endif  // NARO_PLATFORM_CONSOLE_SINKS_H_
