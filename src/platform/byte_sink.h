// Where bytes go: an output file, a standard stream, the terminal, or a string in
// a test. Everything that writes takes one of these, so tests can hand in their own.
#ifndef NARO_PLATFORM_BYTE_SINK_H_
#define NARO_PLATFORM_BYTE_SINK_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace naro::platform {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write(const void* data, size_t size) = 0;
  // Hands buffered bytes on; false when a write has failed since the sink was opened.
  virtual bool flush() { return true; }
  // True once the sink takes nothing more, so that a writer can stop early.
  virtual bool full() const { return false; }
  // About `size` more bytes are coming: a sink in memory makes room for them
  // at once rather than growing step by step.
  virtual void reserve(size_t /*size*/) {}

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

// Collects up to `cap` bytes; past that it keeps nothing more and notes that
// there was too much, so that whoever writes can stop.
class CappedSink : public ByteSink {
 public:
  CappedSink(std::string& bytes, size_t cap) : bytes_(bytes), cap_(cap) { bytes_.clear(); }
  void write(const void* data, size_t size) override {
    if (over_ || size > cap_ - bytes_.size()) {
      over_ = true;
      return;
    }
    bytes_.append(static_cast<const char*>(data), size);
  }
  using ByteSink::write;
  bool full() const override { return over_; }
  void reserve(size_t size) override {
    bytes_.reserve(bytes_.size() + std::min(size, cap_ - bytes_.size()));
  }
  bool over() const { return over_; }

 private:
  std::string& bytes_;
  size_t cap_;
  bool over_ = false;
};

}  // namespace naro::platform

#endif  // NARO_PLATFORM_BYTE_SINK_H_
