// Where bytes go: an output file, a standard stream, the terminal, or a string in
// a test. Everything that writes takes one of these, so tests can hand in their own.
#ifndef NARO_PLATFORM_BYTE_SINK_H_
#define NARO_PLATFORM_BYTE_SINK_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write(const void* data, size_t size) = 0;
  // Hands buffered bytes on; false when a write has failed since the sink was opened.
  virtual bool flush() { return true; }

  void put(uint8_t byte) { write(&byte, 1); }
  void write(std::string_view text) { write(text.data(), text.size()); }
};

// Collects everything in memory.
class StringSink : public ByteSink {
 public:
  void write(const void* data, size_t size) override {
    bytes.append(static_cast<const char*>(data), size);
  }
  using ByteSink::write;
  std::string bytes;
};

#endif  // NARO_PLATFORM_BYTE_SINK_H_
