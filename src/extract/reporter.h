// Where an extractor's messages go. A run that examines one file at a time
// writes them straight to standard error; the batch run, which examines files
// ahead of their turn, holds them and shows them at the file's turn, so that
// they land where they would have landed.
#ifndef NARO_EXTRACT_REPORTER_H_
#define NARO_EXTRACT_REPORTER_H_

#include <string>

class Console;

class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void error(const std::string& text) = 0;
  // A failure after which going on is pointless: the run ends with status 1.
  [[noreturn]] virtual void fatal(const std::string& text) = 0;
};

// Writes to standard error through the console and ends the process on a
// fatal failure.
class ConsoleReporter : public Reporter {
 public:
  explicit ConsoleReporter(Console& console) : console_(console) {}
  void error(const std::string& text) override;
  [[noreturn]] void fatal(const std::string& text) override;

 private:
  Console& console_;
};

// Holds the messages; a fatal failure throws HeldFatal after holding its
// message, for the caller to act on at the file's turn.
class HeldReporter : public Reporter {
 public:
  explicit HeldReporter(std::string& messages) : messages_(messages) {}
  void error(const std::string& text) override { messages_ += text; }
  [[noreturn]] void fatal(const std::string& text) override;

 private:
  std::string& messages_;
};

struct HeldFatal {};

// printf-style formatting into a string of any length.
std::string format_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif  // NARO_EXTRACT_REPORTER_H_
