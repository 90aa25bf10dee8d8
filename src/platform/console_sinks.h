// Where the console's output goes: the two standard streams and the terminal
// the screen model is mirrored to, with whether each stream shows on that
// terminal, how the terminal may be drawn on, and the clock that paces it. The
// platform fills one in for the process; tests fill one in with string sinks.
#ifndef NARO_PLATFORM_CONSOLE_SINKS_H_
#define NARO_PLATFORM_CONSOLE_SINKS_H_

#include "platform/byte_sink.h"
#include "platform/clock.h"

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
};

#endif  // NARO_PLATFORM_CONSOLE_SINKS_H_
