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

// Classifies a file without drawing anything; false when it cannot be opened.
bool classify_file(const std::string& path, FileKind& kind);

// What examining one file gives the listing in batch mode, worked out away
// from the console and the current directory's FILE_ID.DIZ, so that it can be
// done ahead of the file's turn and on another thread.
struct FileDescription {
  std::string body;      // the listing bytes after the header line
  std::string messages;  // standard error, at the file's turn
  bool fatal = false;    // the run ends with status 1 after the messages
  bool deferred = false; // to be examined at its turn with process_file
};

// Describes a file of a kind that classify_file gave. Descriptions larger
// than DESCRIBE_LIMIT are deferred, as are the cases that need a FILE_ID.DIZ.
constexpr size_t DESCRIBE_LIMIT = 16 * 1024;
void describe_file(const std::string& path, FileKind kind, FileDescription& result);

// Writes the description of one file into `output`. Returns 1 when its
// extractor cannot open it or the text or embedded extractor found no
// description, else 0.
int process_file(Console& console, ByteSink& output, const std::string& path);

#endif  // NARO_CLASSIFY_FILE_KIND_H_
