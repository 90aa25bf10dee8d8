// Descriptions embedded near the end of DMS archives and Amiga and DOS
// executables. The last SCAN_WINDOW_SIZE bytes are read in one read and the
// text between a start and an end marker is copied out.
//
// The end-marker matching has consequences that are part of the output format
// and must stay as they are: held-back bytes that turn out not to be the end
// marker are written as a zero-terminated string, so zero bytes among them
// vanish, while the byte that breaks a match is written as text even when it is
// a zero byte. With the DOS marker 00 00 "FL" every third zero of a run reaches
// the output.
#include <string.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "describe/body_writer.h"
#include "describe/extractors.h"
#include "platform/file_system.h"

namespace naro::describe {

namespace {

void write_zero_terminated(BodyWriter& writer, const uint8_t* bytes, uint32_t count) {
  uint32_t length = 0;
  while (length < count && bytes[length] != 0) ++length;
  writer.held_back(bytes, length);
}

bool is_marker_byte(uint8_t byte, const uint8_t* marker, uint32_t length) {
  return std::memchr(marker, byte, length) != nullptr;
}

// Where the copy starts: just past the first start marker in the window, or
// SIZE_MAX. A byte that breaks a partial match is not tried as the marker's
// first byte again, so "FFLID" holds no "FLID" here. The marker's first true
// occurrence is found with memmem; the match the rule finds is there or
// later. Before it, the rule's state is known to be "nothing matched" just
// after any byte that is not in the marker at all, and from the last such
// byte on the rule is followed, with memchr to the next first byte.
size_t find_start_marker(std::span<const uint8_t> window, const MarkerSet& markers) {
  const uint8_t* data = window.data();
  const size_t size = window.size();
  const uint8_t* start = markers.start;
  const uint32_t length = markers.startLength;
  size_t at = 0;
  while (at < size) {
    const void* first = ::memmem(data + at, size - at, start, length);
    if (first == nullptr) return SIZE_MAX;
    const size_t occurrence = static_cast<size_t>(static_cast<const uint8_t*>(first) - data);
    size_t from = occurrence;
    while (from > at && is_marker_byte(data[from - 1], start, length)) --from;
    for (;;) {
      const void* hit = std::memchr(data + from, start[0], occurrence + 1 - from);
      // The occurrence's own first byte is there at the latest.
      const size_t candidate = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
      uint32_t matched = 1;
      while (matched < length && candidate + matched < size &&
             data[candidate + matched] == start[matched])
        ++matched;
      if (matched == length) return candidate + length;
      // The breaking byte is passed over.
      from = candidate + matched + 1;
      if (from > occurrence) break;
    }
    at = from;
  }
  return SIZE_MAX;
}

}  // namespace

Extracted scan_embedded_description(platform::ByteSink& output, std::span<const uint8_t> window,
                                    const MarkerSet& markers, const ListingStyle& style) {
  const size_t found = find_start_marker(window, markers);
  if (found == SIZE_MAX) {
    BodyWriter::no_description(output, style);
    return Extracted::NONE;
  }

  BodyWriter writer(output, CarriageReturn::DOUBLED, style);
  writer.begin();
  const uint8_t* data = window.data();
  const size_t size = window.size();
  size_t position = found + markers.skipAfterStart;
  uint8_t held[4];
  uint32_t matched = 0;
  while (position < size) {
    // With no match under way, the bytes up to the next line break or first
    // byte of the end marker are plain text and go out in one write.
    if (matched == 0) {
      size_t end = position;
      while (end < size && data[end] != '\r' && data[end] != '\n' && data[end] != markers.end[0])
        ++end;
      writer.text_run(data + position, end - position);
      position = end;
      if (position == size) break;
    }
    const uint8_t byte = data[position++];
    if (byte == markers.end[matched]) {
      held[matched++] = byte;
      if (matched == markers.endLength) break;
      continue;
    }
    write_zero_terminated(writer, held, matched);
    matched = 0;
    writer.text_byte(byte);
  }
  // Bytes still held when the window ends are dropped.
  writer.finish();
  return Extracted::DESCRIPTION;
}

Extracted extract_embedded_description(platform::InputFile& file, platform::ByteSink& output,
                                       const MarkerSet& markers, const ListingStyle& style) {
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[SCAN_WINDOW_SIZE]);
  if (!buffer) return Extracted::NO_MEMORY;
  // For a file shorter than the window the seek would fail, and the whole
  // file is read from its start.
  const long long size = file.size();
  const long long start = size > SCAN_WINDOW_SIZE ? size - SCAN_WINDOW_SIZE : 0;
  const size_t byteCount = file.read_at(buffer.get(), SCAN_WINDOW_SIZE, start);
  return scan_embedded_description(output, {buffer.get(), byteCount}, markers, style);
}

}  // namespace naro::describe
