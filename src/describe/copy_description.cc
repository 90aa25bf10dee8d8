// Copy-out of a FILE_ID.DIZ that an archive gave. Every byte counts as a byte
// of the line, CR included, so a lone CR after a line break still triggers the
// indentation before it is dropped.
#include "describe/body_writer.h"
#include "describe/extractors.h"

namespace naro::describe {

void copy_description_text(platform::ByteSink& output, const std::string& text,
                           const ListingStyle& style) {
  BodyWriter writer(output, CarriageReturn::DROPPED, style);
  // The text, with room for the spaces and line ends it gains and the tag.
  output.reserve(text.size() + text.size() / 16 + style.tagLine.size() + 8);
  writer.begin();
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // The bytes between line breaks go in one write; a description may be a
  // megabyte.
  size_t at = 0;
  while (at < text.size()) {
    size_t end = at;
    while (end < text.size() && bytes[end] != '\r' && bytes[end] != '\n') ++end;
    writer.text_run(bytes + at, end - at);
    if (end < text.size()) writer.text_byte(bytes[end]);
    at = end + 1;
  }
  writer.finish();
}

}  // namespace naro::describe
