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

}  // namespace

Extracted scan_embedded_description(platform::ByteSink& output, std::span<const uint8_t> window,
                                    const MarkerSet& markers, const ListingStyle& style) {
  // The first start marker in the window; a byte that breaks a partial match
  // is not tried as the marker's first byte again.
  size_t position = 0;
  uint32_t matched = 0;
  while (position < window.size() && matched < markers.startLength) {
    if (window[position] == markers.start[matched])
      ++matched;
    else
      matched = 0;
    ++position;
  }
  if (matched < markers.startLength) {
    BodyWriter::no_description(output, style);
    return Extracted::NONE;
  }

  BodyWriter writer(output, CarriageReturn::DOUBLED, style);
  matched = 0;
  position += markers.skipAfterStart;
  writer.begin();
  uint8_t held[4];
  bool ended = false;
  while (position < window.size() && !ended) {
    uint8_t byte = window[position];
    if (byte == markers.end[matched]) {
      held[matched++] = byte;
      if (matched == markers.endLength) ended = true;
    } else {
      write_zero_terminated(writer, held, matched);
      matched = 0;
    }
    if (matched == 0 && !ended) writer.text_byte(byte);
    ++position;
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
