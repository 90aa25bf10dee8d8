// The description body: what every extractor writes into the output for one
// file. In single-file mode it is the whole FILE_ID.DIZ; in batch mode it is the
// part of a DIR.TXT entry after the header line, with every line indented by
// one space and the tag line after it.
//
// Line breaks of the description become CR LF, but the closing LF and the tag
// line's LF are single bytes: downstream readers of DIR.TXT rely on that mix.
#ifndef NARO_DESCRIBE_BODY_WRITER_H_
#define NARO_DESCRIBE_BODY_WRITER_H_

#include <cstddef>
#include <cstdint>

#include "describe/listing_style.h"
#include "platform/byte_sink.h"

namespace naro::describe {

// What a carriage return of the description does. The three extractors differ
// only here, and in which bytes they hand to the writer at all.
enum class CarriageReturn {
  // Text files: a CR is dropped before anything looks at it, so it never
  // triggers the indentation of a continuation line.
  SKIPPED,
  // Copied-out FILE_ID.DIZ: a CR counts as a byte of the line (it triggers the
  // indentation) and is then dropped.
  DROPPED,
  // Embedded descriptions: a CR counts as a byte of the line and is written as
  // CR LF, without starting a new line, so CR LF line ends come out doubled.
  DOUBLED,
};

class BodyWriter {
 public:
  BodyWriter(platform::ByteSink& output, CarriageReturn carriageReturn, const ListingStyle& style);

  // The opening space, in batch mode.
  void begin();
  // One byte of the description text.
  void text_byte(uint8_t byte);
  // Bytes of the description text none of which is a CR or an LF: the same
  // as one text_byte each, in one write.
  void text_run(const uint8_t* bytes, size_t count);
  // Bytes held back while matching an end marker and then given up on: they
  // go out as they are, and neither trigger nor clear the indentation.
  void held_back(const uint8_t* bytes, size_t count);
  // The closing LF where the text did not end a line, and the tag line in
  // batch mode.
  void finish();

  // The body of a file without description: an annotation in batch mode,
  // nothing in single-file mode.
  static void no_description(platform::ByteSink& output, const ListingStyle& style);

 private:
  platform::ByteSink& output_;
  CarriageReturn carriageReturn_;
  const ListingStyle& style_;
  bool lineStart_ = false;
};

}  // namespace naro::describe

#endif  // NARO_DESCRIBE_BODY_WRITER_H_
