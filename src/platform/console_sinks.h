// Where the console's output goes: the two standard streams and the terminal
// the screen model is mirrored to, with whether each stream shows on that
// terminal. The platform fills one in for the process; tests fill one in with
// string sinks.
#ifndef NARO_PLATFORM_CONSOLE_SINKS_H_
#define NARO_PLATFORM_CONSOLE_SINKS_H_

#include "platform/byte_sink.h"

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
};

#endif  // NARO_PLATFORM_CONSOLE_SINKS_H_
