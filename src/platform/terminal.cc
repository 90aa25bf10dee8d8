// The real standard streams and the terminal behind the console. Which stream
// shows on the mirrored terminal decides whether its text moves the screen
// model's cursor, so the streams are compared with the terminal by device.
#include "platform/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace naro::platform {

namespace {

// Redirected standard output goes out in blocks of this size, the block size of
// the PC's runtime.
const size_t REDIRECTED_BUFFER_SIZE = 512;

// The device number of the terminal on a descriptor, or 0 when it is none. A
// descriptor opened through /dev/tty reports /dev/tty itself to fstat, so the
// terminal driver is asked for the real device where it can say.
dev_t terminal_device(int descriptor) {
  if (!isatty(descriptor))
    return 0;
#ifdef TIOCGDEV
  unsigned int device = 0;
  if (ioctl(descriptor, TIOCGDEV, &device) == 0)
    return static_cast<dev_t>(device);
#endif
  struct stat status;
  if (fstat(descriptor, &status) != 0 || !S_ISCHR(status.st_mode))
    return 0;
  return status.st_rdev;
}

// Standard error shows on the terminal when it is the same device.
bool same_terminal(int descriptor, int terminalDescriptor) {
  dev_t device = terminal_device(descriptor);
  return device != 0 && device == terminal_device(terminalDescriptor);
}

// A terminal that takes no escape sequences: nothing is drawn on it.
bool terminal_is_dumb() {
  const char* name = getenv("TERM");
  return name != nullptr && strcmp(name, "dumb") == 0;
}

// The user's wish for no colours, whatever the terminal can do.
bool colour_refused() {
  const char* value = getenv("NO_COLOR");
  return value != nullptr && value[0] != '\0';
}

// Set by SIGWINCH: the terminal's width is read again at its next use.
volatile sig_atomic_t windowChanged = 0;

void note_window_change(int) { windowChanged = 1; }

// Counted by SIGCONT: the run may have been moved between the foreground and
// the background.
std::atomic<unsigned> continues{0};
static_assert(std::atomic<unsigned>::is_always_lock_free, "counted in a signal handler");

void note_continue(int) { continues.fetch_add(1, std::memory_order_relaxed); }

// Restarting what the signals cut short: a resized window or a continued run
// must not look like an interrupt or a failed read to anything the run is
// waiting on. SIGCONT continues a stopped process whether it is caught or not.
void watch_window_changes() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true))
    return;
  struct sigaction action {};
  action.sa_handler = note_window_change;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, nullptr);
  action.sa_handler = note_continue;
  sigaction(SIGCONT, &action, nullptr);
}

int window_columns(int descriptor) {
  struct winsize size {};
  if (ioctl(descriptor, TIOCGWINSZ, &size) != 0)
    return 0;
  return size.ws_col;
}

}  // namespace

TerminalWatch::TerminalWatch(int descriptor) : descriptor_(descriptor), group_(getpgrp()) {
  watch_window_changes();
  columns_ = window_columns(descriptor_);
}

int TerminalWatch::columns() const {
  if (windowChanged) {
    windowChanged = 0;
    columns_ = window_columns(descriptor_);
  }
  return columns_;
}

// A process outside the terminal's foreground group that writes to it is
// stopped when the terminal has tostop set. A terminal that is not this
// process's controlling terminal has no say (tcgetpgrp fails): writing to it
// never stops anything.
bool TerminalWatch::may_draw() const {
  const pid_t foreground = tcgetpgrp(descriptor_);
  if (foreground < 0)
    return errno == ENOTTY;
  return foreground == group_;
}

unsigned TerminalWatch::continued() const { return continues.load(std::memory_order_relaxed); }

void StdioSink::write(const void* data, size_t size) {
  if (size == 0 || gone_)
    return;
  if (fwrite(data, 1, size, file_) != size)
    fail();
}

bool StdioSink::flush() {
  if (!gone_ && (fflush(file_) != 0 || ferror(file_)))
    fail();
  return !failed_;
}

// A stream whose reader has gone (EPIPE) takes nothing more; the run goes on.
void StdioSink::fail() {
  failed_ = true;
  if (errno == EPIPE)
    gone_ = true;
}

DescriptorSink::~DescriptorSink() { close(descriptor_); }

void DescriptorSink::write(const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = ::write(descriptor_, bytes, size);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0) {
      failed_ = true;
      return;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
}

StandardStreams::StandardStreams() : output_(stdout), error_(stderr) {
  bool outputIsTerminal = isatty(STDOUT_FILENO);
  // Must come before anything is written to the streams.
  if (outputIsTerminal)
    setvbuf(stdout, nullptr, _IONBF, 0);
  else
    setvbuf(stdout, nullptr, _IOFBF, REDIRECTED_BUFFER_SIZE);
  setvbuf(stderr, nullptr, _IONBF, 0);

  sinks_.standardOutput = &output_;
  sinks_.standardError = &error_;
  sinks_.colour = !colour_refused();
  sinks_.clock = &clock_;
  sinks_.outputIsTerminal = outputIsTerminal;
  sinks_.errorIsTerminal = isatty(STDERR_FILENO);
  if (terminal_is_dumb())
    return;
  if (outputIsTerminal) {
    watch_ = std::make_unique<TerminalWatch>(STDOUT_FILENO);
    sinks_.terminalState = watch_.get();
    sinks_.terminal = &output_;
    sinks_.outputOnTerminal = true;
    sinks_.errorOnTerminal = same_terminal(STDERR_FILENO, STDOUT_FILENO);
    return;
  }
  int descriptor = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0)
    return;
  controllingTerminal_ = std::make_unique<DescriptorSink>(descriptor);
  watch_ = std::make_unique<TerminalWatch>(descriptor);
  sinks_.terminalState = watch_.get();
  sinks_.terminal = controllingTerminal_.get();
  sinks_.errorOnTerminal = same_terminal(STDERR_FILENO, descriptor);
}

}  // namespace naro::platform
