// The process's real standard streams and the terminal the console is mirrored
// to. Standard output is unbuffered when it is a terminal (the progress line
// relies on its carriage return taking effect at once) and fully buffered in
// 512-byte blocks when redirected; standard error is unbuffered. The mirror
// goes to standard output when that is a terminal, else to the controlling
// terminal when there is one, else nowhere. The environment has its say in the
// usual way: TERM=dumb means a terminal that cannot be drawn on, so there is no
// mirror at all, and a non-empty NO_COLOR means a mirror without colours.
// The mirror's terminal is asked for its width at the start and again after
// each SIGWINCH, and for its foreground process group before it is drawn on.
#ifndef NARO_PLATFORM_TERMINAL_H_
#define NARO_PLATFORM_TERMINAL_H_

#include <sys/types.h>

#include <cstdio>
#include <memory>

#include "platform/byte_sink.h"
#include "platform/clock.h"
#include "platform/console_sinks.h"

namespace naro::platform {

// Writes into a stdio stream.
class StdioSink : public ByteSink {
 public:
  explicit StdioSink(FILE* file) : file_(file) {}
  void write(const void* data, size_t size) override;
  using ByteSink::write;
  bool flush() override;

 private:
  void fail();

  FILE* file_;
  bool failed_ = false;
  bool gone_ = false;
};

// Writes straight into a file descriptor that this sink owns.
class DescriptorSink : public ByteSink {
 public:
  explicit DescriptorSink(int descriptor) : descriptor_(descriptor) {}
  ~DescriptorSink() override;
  DescriptorSink(const DescriptorSink&) = delete;
  DescriptorSink& operator=(const DescriptorSink&) = delete;
  void write(const void* data, size_t size) override;
  using ByteSink::write;
  bool flush() override { return !failed_; }

 private:
  int descriptor_;
  bool failed_ = false;
};

// The width and the foreground process group of a terminal descriptor (not
// owned). Its first use installs the SIGWINCH handler, which only notes that
// the width is to be read again, and the SIGCONT handler, which counts the
// times the run was continued.
class TerminalWatch : public TerminalState {
 public:
  explicit TerminalWatch(int descriptor);
  int columns() const override;
  bool may_draw() const override;
  unsigned continued() const override;

 private:
  int descriptor_;
  // The run's own process group, which it never leaves.
  pid_t group_;
  mutable int columns_ = 0;
};

// Sets up the buffering of the standard streams and finds the terminal. Make
// one, before anything is written to standard output, and keep it for the
// whole run.
class StandardStreams {
 public:
  StandardStreams();
  StandardStreams(const StandardStreams&) = delete;
  StandardStreams& operator=(const StandardStreams&) = delete;

  ConsoleSinks sinks() const { return sinks_; }

 private:
  StdioSink output_;
  StdioSink error_;
  MonotonicClock clock_;
  std::unique_ptr<DescriptorSink> controllingTerminal_;
  std::unique_ptr<TerminalWatch> watch_;
  ConsoleSinks sinks_;
};

}  // namespace naro::platform

#endif  // NARO_PLATFORM_TERMINAL_H_
