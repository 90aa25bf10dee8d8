// The text marker extraction, on file contents of any length. The input is a
// flag byte (bit 0 batch mode, bit 1 a tag line), two bytes that place a
// block boundary of the sequential read, and the file's contents.
//
// A description does not depend on where the reads' blocks end: the file is
// read once as it is and once behind filler that puts a block boundary at the
// chosen offset, so that a marker or the text can straddle it.
#include <algorithm>
#include <string>
#include <string_view>

#include "describe/extractors.h"
#include "fuzz_support.h"

namespace naro::fuzz {

using describe::extract_text_description;
using describe::Extracted;
using describe::ListingStyle;

namespace {

// The sequential read's block.
constexpr size_t BLOCK = 64 * 1024;

struct Result {
  Extracted found;
  std::string body;
};

Result extract(const fuzz::MemoryFile& file, const ListingStyle& style) {
  platform::StringSink out;
  Extracted found = extract_text_description(*file.open(), out, style);
  return {found, out.bytes};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  fuzz::InputScope scope;
  static fuzz::MemoryFile file;
  const uint8_t flags = data[0];
  const size_t split = (data[1] | data[2] << 8) % (size - 3 + 1);
  const std::string_view text(reinterpret_cast<const char*>(data + 3), size - 3);
  const ListingStyle style = (flags & 1) ? fuzz::batch_style((flags & 2) ? "-= Fuzz tag =-" : "")
                                         : fuzz::single_style();

  file.fill(text);
  const Result plain = extract(file, style);
  fuzz::check(plain.found != Extracted::NO_MEMORY, "the text extractor needs no buffer");
  if (plain.found == Extracted::NONE) {
    fuzz::check(plain.body == (style.batch_mode() ? " File has no FILE_ID.DIZ..\n" : ""),
                "no markers: the annotation or nothing");
  } else {
    fuzz::check(text.find("@BEGIN_FILE_ID.DIZ") != std::string_view::npos,
                "a description starts at a begin marker");
    fuzz::check(plain.body.size() <= fuzz::body_bound(text.size(), style),
                "the body is within what the body rules can make");
  }

  // Filler without an '@' leaves the matcher at rest, as at the file's start.
  std::string shifted(BLOCK - split, 'x');
  shifted += text;
  file.fill(shifted);
  const Result straddled = extract(file, style);
  fuzz::check(straddled.found == plain.found && straddled.body == plain.body,
              "a block boundary changes nothing");
  return 0;
}

}  // namespace naro::fuzz
