// Descriptions carried by plain text files between marker lines. The markers
// are matched with a simple counter that, on a mismatch, does not compare the
// breaking byte with the marker's first byte again. Downstream listings depend
// on that: "@@BEGIN_FILE_ID.DIZ" is no marker.
#include <cstring>
#include <string_view>

#include "describe/body_writer.h"
#include "describe/extractors.h"
#include "platform/file_system.h"

namespace naro::describe {

namespace {

const char BEGIN_MARKER[] = "@BEGIN_FILE_ID.DIZ";
const char END_MARKER[] = "@END_FILE_ID.DIZ";
constexpr size_t BEGIN_LENGTH = sizeof BEGIN_MARKER - 1;
constexpr size_t END_LENGTH = sizeof END_MARKER - 1;

// Finds the begin marker. With no match under way only an '@' can start one,
// so the bytes before the next '@' are passed over in one go: a text file of
// gigabytes without markers is read about as fast as the disk gives it. The
// bytes after the marker in its block are left in `rest`.
bool find_begin_marker(platform::InputFile& file, std::string_view& rest) {
  size_t matched = 0;
  for (std::string_view block = file.next_block(); !block.empty(); block = file.next_block()) {
    const char* at = block.data();
    const char* end = at + block.size();
    while (at < end) {
      if (matched == 0) {
        at = static_cast<const char*>(
            std::memchr(at, BEGIN_MARKER[0], static_cast<size_t>(end - at)));
        if (at == nullptr) break;
        matched = 1;
        ++at;
        continue;
      }
      if (*at++ == BEGIN_MARKER[matched]) {
        if (++matched == BEGIN_LENGTH) {
          rest = std::string_view(at, static_cast<size_t>(end - at));
          return true;
        }
      } else {
        matched = 0;
      }
    }
  }
  return false;
}

// The bytes the copy must look at one by one: the line breaks, and the first
// byte of the end marker.
bool is_special(uint8_t byte) { return byte == '\r' || byte == '\n' || byte == END_MARKER[0]; }

}  // namespace

Extracted extract_text_description(platform::InputFile& file, platform::ByteSink& output,
                                   const ListingStyle& style) {
  std::string_view block;
  if (!find_begin_marker(file, block)) {
    BodyWriter::no_description(output, style);
    return Extracted::NONE;
  }

  BodyWriter writer(output, CarriageReturn::SKIPPED, style);
  writer.begin();
  uint8_t held[END_LENGTH];
  size_t matched = 0;
  for (; !block.empty() || !(block = file.next_block()).empty(); block = std::string_view()) {
    // An output that takes no more (a helper's, past what it may send back)
    // ends the copy: the run describes the file itself.
    if (output.full()) return Extracted::DESCRIPTION;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(block.data());
    for (size_t at = 0; at < block.size(); ++at) {
      // With no match under way, the bytes up to the next line break or '@'
      // are plain text and go out in one write.
      if (matched == 0) {
        size_t end = at;
        while (end < block.size() && !is_special(bytes[end])) ++end;
        writer.text_run(bytes + at, end - at);
        if (end == block.size()) break;
        at = end;
      }
      const uint8_t byte = bytes[at];
      if (byte == static_cast<uint8_t>(END_MARKER[matched])) {
        held[matched++] = byte;
        if (matched == END_LENGTH) {
          writer.finish();
          return Extracted::DESCRIPTION;
        }
        continue;
      }
      // The held bytes were text after all; they go out before the indentation
      // that the breaking byte may trigger.
      if (matched > 0) writer.held_back(held, matched);
      matched = 0;
      writer.text_byte(byte);
    }
  }
  // A partial end marker at the end of the file is dropped.
  writer.finish();
  return Extracted::DESCRIPTION;
}

}  // namespace naro::describe
