// The layout shared by the text, embedded and copy-out extractors.
#include "extract/body_writer.h"

#include <cstring>

#include "run/run_state.h"

BodyWriter::BodyWriter(ByteSink& output, CarriageReturn carriageReturn)
    : output_(output), carriageReturn_(carriageReturn), batch_(runState.batchMode != 0) {}

void BodyWriter::begin() {
  if (batch_) output_.put(' ');
}

void BodyWriter::text_byte(uint8_t byte) {
  if (byte == '\r' && carriageReturn_ == CarriageReturn::SKIPPED) return;
  if (lineStart_) {
    if (batch_) output_.put(' ');
    lineStart_ = false;
  }
  if (byte == '\n') {
    output_.write("\r\n", 2);
    lineStart_ = true;
    return;
  }
  if (byte == '\r') {
    if (carriageReturn_ == CarriageReturn::DOUBLED) output_.write("\r\n", 2);
    return;
  }
  output_.put(byte);
}

void BodyWriter::held_back(const uint8_t* bytes, size_t count) {
  output_.write(bytes, count);
}

void BodyWriter::finish() {
  if (!lineStart_) output_.put('\n');
  if (batch_ && runState.tagLength != 0) {
    output_.put(' ');
    // The tag is a C string: a zero byte read from the tag file ends it.
    output_.write(runState.tagLine, strnlen(runState.tagLine, runState.tagLength));
    output_.put('\n');
  }
}

void BodyWriter::no_description(ByteSink& output) {
  if (runState.batchMode) output.write(" File has no FILE_ID.DIZ..\n");
}
