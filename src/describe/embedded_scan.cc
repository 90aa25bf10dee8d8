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
#include <new>

#include "describe/body_writer.h"
#include "describe/extractors.h"
#include "platform/file_system.h"

namespace naro::describe {

namespace {

const uint8_t DMS_START[] = {0x54, 0x52, 0x00, 0x50, 0x00, 0x00};
const uint8_t DMS_END[] = {0x54, 0x52, 0xFF};
const uint8_t FLID_START[] = {0x46, 0x4C, 0x49, 0x44};
const uint8_t AMIGA_END[] = {0x00, 0x00};
const uint8_t DOS_END[] = {0x00, 0x00, 0x46, 0x4C};

struct KindMarkers {
  FileKind kind;
  MarkerSet markers;
};

// In a DMS archive the start marker opens the 20-byte header of track 80; the
// rest of that header is skipped.
const KindMarkers MARKER_SETS[] = {
    {KIND_DMS, {DMS_START, sizeof DMS_START, DMS_END, sizeof DMS_END, 14}},
    {KIND_AMIGA_EXE, {FLID_START, sizeof FLID_START, AMIGA_END, sizeof AMIGA_END, 0}},
    {KIND_DOS_EXE, {FLID_START, sizeof FLID_START, DOS_END, sizeof DOS_END, 0}},
};

void write_zero_terminated(BodyWriter& writer, const uint8_t* bytes, uint32_t count) {
  uint32_t length = 0;
  while (length < count && bytes[length] != 0) ++length;
  writer.held_back(bytes, length);
}

}  // namespace

const MarkerSet* marker_set_for(FileKind kind) {
  for (const KindMarkers& set : MARKER_SETS)
    if (set.kind == kind) return &set.markers;
  return nullptr;
}

int scan_embedded_description(platform::ByteSink& output, ScanWindow& window,
                              const MarkerSet& markers, const ListingStyle& style) {
  const uint8_t* bytes = window.buffer.get();
  uint32_t matched = 0;
  window.position = 0;
  window.searching = 1;
  while (window.position < window.byteCount && window.searching) {
    if (bytes[window.position] == markers.start[matched]) {
      if (++matched == markers.startLength) window.searching = 0;
    } else {
      matched = 0;
    }
    ++window.position;
  }
  if (window.searching) {
    BodyWriter::no_description(output, style);
    return 1;
  }

  BodyWriter writer(output, CarriageReturn::DOUBLED, style);
  matched = 0;
  window.searching = 1;
  window.position += markers.skipAfterStart;
  writer.begin();
  uint8_t held[4];
  while (window.position < window.byteCount && window.searching) {
    uint8_t byte = bytes[window.position];
    if (byte == markers.end[matched]) {
      held[matched++] = byte;
      if (matched == markers.endLength) window.searching = 0;
    } else {
      write_zero_terminated(writer, held, matched);
      matched = 0;
    }
    if (matched == 0 && window.searching) writer.text_byte(byte);
    ++window.position;
  }
  // Bytes still held when the window ends are dropped.
  writer.finish();
  return 0;
}

Extracted extract_embedded_description(platform::InputFile& file, platform::ByteSink& output,
                                       const MarkerSet& markers, const ListingStyle& style) {
  ScanWindow window;
  window.buffer.reset(new (std::nothrow) uint8_t[SCAN_WINDOW_SIZE]);
  if (!window.buffer) return Extracted::NO_MEMORY;
  // For a file shorter than the window the seek would fail, and the whole
  // file is read from its start.
  const long long size = file.size();
  const long long start = size > SCAN_WINDOW_SIZE ? size - SCAN_WINDOW_SIZE : 0;
  window.byteCount =
      static_cast<uint32_t>(file.read_at(window.buffer.get(), SCAN_WINDOW_SIZE, start));
  window.position = 0;
  int result = scan_embedded_description(output, window, markers, style);
  return result == 0 ? Extracted::DESCRIPTION : Extracted::NONE;
}

}  // namespace naro::describe
