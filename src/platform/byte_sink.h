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

// Collects up to `limit` bytes in memory; past that it keeps nothing more and
// only notes that there was too much.
class LimitedSink : public ByteSink {
 public:
  LimitedSink(std::string& bytes, size_t limit) : bytes_(bytes), limit_(limit) { bytes_.clear(); }
  void write(const void* data, size_t size) override {
    if (overflowed_ || bytes_.size() + size > limit_) {
      overflowed_ = true;
      return;
    }
    bytes_.append(static_cast<const char*>(data), size);
  }
  using ByteSink::write;
  bool overflowed() const { return overflowed_; }

 private:
  std::string& bytes_;
  size_t limit_;
  bool overflowed_ = false;
};

#endif  // NARO_PLATFORM_BYTE_SINK_H_
