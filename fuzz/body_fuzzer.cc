// The body writer on arbitrary description bytes, in batch and single-file
// mode, against the body rules written out by lines. The input is a flag byte
// (bits 0-1: copy_description_text, or the writer with CRs skipped, dropped
// or doubled), the tag line's length and bytes, and the description.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "describe/body_writer.h"
#include "describe/extractors.h"
#include "fuzz_support.h"

namespace naro::fuzz {

using describe::BodyWriter;
using describe::CarriageReturn;
using describe::copy_description_text;
using describe::ListingStyle;
using describe::TAG_MAX;

namespace {

enum class Mode { COPY_OUT, SKIPPED, DROPPED, DOUBLED };

// The rules: the line breaks are the LFs of the text (after skipped CRs are
// gone); each line break becomes CR LF, and in batch mode a line is indented
// when anything follows its break, a CR included. A dropped CR is gone, a
// doubled one is CR LF within its line. The body ends in LF unless the text
// ended with a break; the tag line follows in batch mode.
std::string expected_body(std::string_view text, Mode mode, const ListingStyle& style) {
  std::string counted;
  for (char byte : text)
    if (byte != '\r' || mode != Mode::SKIPPED) counted += byte;
  // Each line's bytes, and whether anything of the text is in it (a dropped
  // CR leaves no byte but counts).
  struct Line {
    std::string bytes;
    bool any = false;
  };
  std::vector<Line> lines(1);
  for (char byte : counted) {
    if (byte == '\n') {
      lines.emplace_back();
      continue;
    }
    lines.back().any = true;
    if (byte != '\r')
      lines.back().bytes += byte;
    else if (mode == Mode::DOUBLED)
      lines.back().bytes += "\r\n";
  }
  const bool endsWithBreak = !counted.empty() && counted.back() == '\n';
  std::string body;
  for (size_t i = 0; i < lines.size(); ++i) {
    const bool last = i + 1 == lines.size();
    if (style.batch_mode() && (i == 0 || !last || lines[i].any)) body += ' ';
    body += lines[i].bytes;
    if (!last) body += "\r\n";
  }
  if (!endsWithBreak) body += '\n';
  if (style.batch_mode() && style.hasTagLine) body += " " + style.tagLine + "\n";
  return body;
}

std::string written(std::string_view text, Mode mode, const ListingStyle& style) {
  platform::StringSink out;
  if (mode == Mode::COPY_OUT) {
    copy_description_text(out, std::string(text), style);
    return out.bytes;
  }
  const CarriageReturn carriageReturn = mode == Mode::SKIPPED   ? CarriageReturn::SKIPPED
                                        : mode == Mode::DROPPED ? CarriageReturn::DROPPED
                                                                : CarriageReturn::DOUBLED;
  BodyWriter writer(out, carriageReturn, style);
  writer.begin();
  for (char byte : text) writer.text_byte(static_cast<uint8_t>(byte));
  writer.finish();
  return out.bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  fuzz::InputScope scope;
  const Mode mode = static_cast<Mode>(data[0] & 3);
  const size_t tagLength = std::min<size_t>(data[1] % (TAG_MAX + 1), size - 2);
  const std::string_view tag(reinterpret_cast<const char*>(data + 2), tagLength);
  const std::string_view text(reinterpret_cast<const char*>(data + 2 + tagLength),
                              size - 2 - tagLength);
  for (const ListingStyle& style : {fuzz::single_style(), fuzz::batch_style(tag)}) {
    const std::string body = written(text, mode, style);
    fuzz::check(body == expected_body(text, mode, style), "the body follows the body rules");
    fuzz::check(body.size() <= fuzz::body_bound(text.size(), style),
                "the body is within its bound");
  }
  return 0;
}

}  // namespace naro::fuzz
