// Copy-out of a FILE_ID.DIZ that an archive gave. Every byte counts as a byte
// of the line, CR included, so a lone CR after a line break still triggers the
// indentation before it is dropped.
#include <cstdint>

#include "describe/body_writer.h"
#include "describe/extractors.h"

namespace naro::describe {

void copy_description_text(platform::ByteSink& output, const std::string& text,
                           const ListingStyle& style) {
  BodyWriter writer(output, CarriageReturn::DROPPED, style);
  writer.begin();
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const size_t size = text.size();
  // The bytes between line breaks and CRs go out a run at a time.
  for (size_t at = 0; at < size;) {
    size_t end = at;
    while (end < size && bytes[end] != '\r' && bytes[end] != '\n') ++end;
    writer.text_run(bytes + at, end - at);
    if (end == size) break;
    writer.text_byte(bytes[end]);
    at = end + 1;
  }
  writer.finish();
}

}  // namespace naro::describe
