// Copy-out of a FILE_ID.DIZ that an archive gave. Every byte counts as a byte
// of the line, CR included, so a lone CR after a line break still triggers the
// indentation before it is dropped.
#include "describe/body_writer.h"
#include "describe/extractors.h"

namespace naro::describe {

void copy_description_text(platform::ByteSink& output, const std::string& text,
                           const ListingStyle& style) {
  BodyWriter writer(output, CarriageReturn::DROPPED, style);
  writer.begin();
  for (char byte : text) writer.text_byte(static_cast<uint8_t>(byte));
  writer.finish();
}

}  // namespace naro::describe
