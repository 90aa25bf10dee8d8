// Descriptions carried by plain text files between marker lines. The file is
// read byte by byte; the markers are matched with a simple counter that, on a
// mismatch, does not compare the breaking byte with the marker's first byte
// again. Downstream listings depend on that: "@@BEGIN_FILE_ID.DIZ" is no marker.
#include <cstring>

#include "extract/body_writer.h"
#include "extract/extractors.h"
#include "extract/reporter.h"
#include "platform/file_system.h"

static const char BEGIN_MARKER[] = "@BEGIN_FILE_ID.DIZ";
static const char END_MARKER[] = "@END_FILE_ID.DIZ";
constexpr size_t BEGIN_LENGTH = sizeof BEGIN_MARKER - 1;
constexpr size_t END_LENGTH = sizeof END_MARKER - 1;

static bool find_begin_marker(platform::InputFile& file) {
  size_t matched = 0;
  int byte;
  while ((byte = file.get_byte()) >= 0) {
    if (byte == static_cast<uint8_t>(BEGIN_MARKER[matched])) {
      if (++matched == BEGIN_LENGTH) return true;
    } else {
      matched = 0;
    }
  }
  return false;
}

int extract_text_description(Reporter& reporter, ByteSink& output, const std::string& path) {
  auto file = platform::InputFile::open(path);
  if (!file) {
    reporter.error(format_message("Error: Could not open %s\n", path.c_str()));
    return 1;
  }
  if (!find_begin_marker(*file)) {
    BodyWriter::no_description(output);
    return 1;
  }

  BodyWriter writer(output, CarriageReturn::SKIPPED);
  writer.begin();
  uint8_t held[END_LENGTH];
  size_t matched = 0;
  int byte;
  while ((byte = file->get_byte()) >= 0) {
    if (byte == static_cast<uint8_t>(END_MARKER[matched])) {
      held[matched++] = static_cast<uint8_t>(byte);
      if (matched == END_LENGTH) break;
      continue;
    }
    // The held bytes were text after all; they go out before the indentation
    // that the breaking byte may trigger.
    if (matched > 0) writer.held_back(held, matched);
    matched = 0;
    writer.text_byte(static_cast<uint8_t>(byte));
  }
  // A partial end marker at the end of the file is dropped.
  writer.finish();
  return 0;
}
