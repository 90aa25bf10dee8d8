// The nine kinds of input file, how each is recognised from the first bytes of
// the file, and the dispatch to the extractor for each kind.
#ifndef NARO_CLASSIFY_FILE_KIND_H_
#define NARO_CLASSIFY_FILE_KIND_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/byte_sink.h"

class Console;

enum FileKind : int {
  KIND_DMS = 1,
  KIND_AMIGA_EXE = 2,
  KIND_DOS_EXE = 3,
  KIND_TEXT = 4,
  KIND_ARJ = 5,
  KIND_ZIP = 6,
  KIND_UC2 = 7,
  KIND_LHA = 8,
  KIND_UNKNOWN = 9,
};

constexpr size_t HEADER_PROBE_SIZE = 18;

// The on-screen tag of a kind: "DMS", "Ami", "DoS", "TxT", "ARJ", "PKZ", "UC2",
// "LHA", "???".
const char* kind_tag(FileKind kind);

// Classifies the first bytes of a file. Only the `size` bytes read are looked
// at, so a short plain text file is text and an empty file is text.
FileKind classify_probe(const uint8_t* probe, size_t size);

// Opens the file, classifies it and, in batch mode, shows its tag. A file that
// cannot be opened ends the process with status 1.
FileKind detect_file_kind(Console& console, const std::string& path);

// Draws "[TAG]" at the cursor, which stands at column 1 of the progress line.
void show_kind_tag(Console& console, const char* tag);

// Writes the description of one file into `output`. Returns 1 when its
// extractor cannot open it or the text or embedded extractor found no
// description, else 0.
int process_file(Console& console, ByteSink& output, const std::string& path);

#endif  // NARO_CLASSIFY_FILE_KIND_H_
