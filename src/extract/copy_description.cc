// Copy-out of a FILE_ID.DIZ that an archiver has put into the current
// directory. Every byte read counts as a byte of the line, CR included, so a
// lone CR after a line break still triggers the indentation before it is
// dropped.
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
  int byte;
  while ((byte = file->get_byte()) >= 0) writer.text_byte(static_cast<uint8_t>(byte));
  writer.finish();
  return 0;
}
