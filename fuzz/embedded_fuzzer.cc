// The embedded scan of DMS archives and Amiga and DOS executables, on file
// contents of any length. The input is a flag byte, two bytes that place the
// start of the scan window, and the file's contents. Flags: bits 0-1 the kind
// (DMS, Amiga, DOS, DOS), bit 2 batch mode, bit 3 a tag line, bits 4-5 the
// filler byte (00, 'x', LF, FF), bit 6 the contents as the whole file.
//
// Unless bit 6 is set, filler after the contents makes the file just long
// enough that the window of its last SCAN_WINDOW_SIZE bytes starts at the
// chosen offset; the description must be the one of a file that holds the
// window's bytes alone.
#include <string>
#include <string_view>

#include "describe/extractors.h"
#include "fuzz_support.h"

namespace naro::fuzz {

using describe::extract_embedded_description;
using describe::Extracted;
using describe::FileKind;
using describe::KIND_AMIGA_EXE;
using describe::KIND_DMS;
using describe::KIND_DOS_EXE;
using describe::kind_row;
using describe::ListingStyle;
using describe::MarkerSet;
using describe::SCAN_WINDOW_SIZE;

namespace {

struct Result {
  Extracted found;
  std::string body;
};

Result extract(const fuzz::MemoryFile& file, FileKind kind, const ListingStyle& style) {
  platform::StringSink out;
  Extracted found = extract_embedded_description(*file.open(), out, *kind_row(kind).markers, style);
  return {found, out.bytes};
}

const FileKind KINDS[] = {KIND_DMS, KIND_AMIGA_EXE, KIND_DOS_EXE, KIND_DOS_EXE};
const char FILLERS[] = {'\0', 'x', '\n', '\xFF'};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  fuzz::InputScope scope;
  static fuzz::MemoryFile file;
  const uint8_t flags = data[0];
  const FileKind kind = KINDS[flags & 3];
  const ListingStyle style = (flags & 4) ? fuzz::batch_style((flags & 8) ? "-= Fuzz tag =-" : "")
                                         : fuzz::single_style();
  const std::string_view contents(reinterpret_cast<const char*>(data + 3), size - 3);
  const size_t start = (data[1] | data[2] << 8) % (contents.size() + 1);

  std::string whole(contents);
  if (!(flags & 0x40) && contents.size() - start <= SCAN_WINDOW_SIZE)
    whole.append(SCAN_WINDOW_SIZE - (contents.size() - start), FILLERS[(flags >> 4) & 3]);
  file.fill(whole);
  const Result result = extract(file, kind, style);

  const std::string window =
      whole.size() > SCAN_WINDOW_SIZE ? whole.substr(whole.size() - SCAN_WINDOW_SIZE) : whole;
  if (window.size() < whole.size()) {
    file.fill(window);
    const Result alone = extract(file, kind, style);
    fuzz::check(result.found == alone.found && result.body == alone.body,
                "only the last SCAN_WINDOW_SIZE bytes count");
  }

  fuzz::check(result.found != Extracted::NO_MEMORY, "the scan buffer is there");
  if (result.found == Extracted::NONE) {
    fuzz::check(result.body == (style.batch_mode() ? " File has no FILE_ID.DIZ..\n" : ""),
                "no markers: the annotation or nothing");
    return 0;
  }
  const MarkerSet& markers = *kind_row(kind).markers;
  fuzz::check(window.find(std::string_view(reinterpret_cast<const char*>(markers.start),
                                           markers.startLength)) != std::string::npos,
              "a description starts at a start marker");
  fuzz::check(result.body.size() <= fuzz::body_bound(window.size(), style),
              "the body is within what the body rules can make");
  return 0;
}

}  // namespace naro::fuzz
