// Copy-out of a FILE_ID.DIZ that an archiver has extracted. Every byte read
// counts as a byte of the line, CR included, so a lone CR after a line break
// still triggers the indentation before it is dropped.
#include "extract/body_writer.h"
#include "extract/extractors.h"
#include "platform/file_system.h"

int copy_description_file(ByteSink& output) {
  auto file = platform::InputFile::open("FILE_ID.DIZ");
  if (!file) {
    BodyWriter::no_description(output);
    return 1;
  }
  BodyWriter writer(output, CarriageReturn::DROPPED);
  writer.begin();
  uint8_t block[4096];
  while (size_t got = file->read(block, sizeof block))
    for (size_t i = 0; i < got; ++i) writer.text_byte(block[i]);
  writer.finish();
  return 0;
}

void copy_description_text(ByteSink& output, const std::string& text) {
  BodyWriter writer(output, CarriageReturn::DROPPED);
  writer.begin();
  for (char byte : text) writer.text_byte(static_cast<uint8_t>(byte));
  writer.finish();
}
