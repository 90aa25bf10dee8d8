// The layout shared by the text, embedded and copy-out extractors.
#include "describe/body_writer.h"

namespace naro::describe {

// Output and style are held by reference, so both must outlive the writer.
BodyWriter::BodyWriter(platform::ByteSink& output, CarriageReturn carriageReturn,
                       const ListingStyle& style)
    : output_(output), carriageReturn_(carriageReturn), style_(style) {}

// Leaves lineStart_ false, so the first text byte adds no second space.
void BodyWriter::begin() {
  if (style_.batch_mode()) output_.put(' ');
}

void BodyWriter::text_byte(uint8_t byte) {
  if (byte == '\r' && carriageReturn_ == CarriageReturn::SKIPPED) return;
  if (lineStart_) {
    if (style_.batch_mode()) output_.put(' ');
    lineStart_ = false;
  }
  if (byte == '\n') {
    output_.write("\r\n", 2);
    lineStart_ = true;
    return;
  }
  if (byte == '\r') {
    // lineStart_ stays false, so the LF of a CR LF pair writes its own line end without an indent:
    // "A\r\n" gives "A\r\n\r\n".
    if (carriageReturn_ == CarriageReturn::DOUBLED) output_.write("\r\n", 2);
    return;
  }
  output_.put(byte);
}

void BodyWriter::text_run(const uint8_t* bytes, size_t count) {
  // An empty run, as between two adjacent breaks, must leave the pending indent to the next byte.
  if (count == 0) return;
  if (lineStart_) {
    if (style_.batch_mode()) output_.put(' ');
    lineStart_ = false;
  }
  output_.write(bytes, count);
}

void BodyWriter::held_back(const uint8_t* bytes, size_t count) { output_.write(bytes, count); }

void BodyWriter::finish() {
  // Also false when no text came at all, so an empty description gives a lone LF.
  if (!lineStart_) output_.put('\n');
  if (style_.batch_mode() && style_.hasTagLine) {
    output_.put(' ');
    output_.write(style_.tagLine);
    output_.put('\n');
  }
}

void BodyWriter::no_description(platform::ByteSink& output, const ListingStyle& style) {
  if (style.batch_mode()) output.write(" File has no FILE_ID.DIZ..\n");
}

}  // namespace naro::describe
