// The one table of file kinds. A row holds everything that is particular to a
// kind: the signature that recognises it in the first bytes of a file, the tag
// the progress line shows, how its description is found (and, for an archive,
// the reader that finds it), the message when its archiver cannot be called,
// and the rules of the mode it is delivered in. Adding a kind is one row here
// and one reader file beside this one.
#ifndef NARO_DESCRIBE_KIND_TABLE_H_
#define NARO_DESCRIBE_KIND_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/readers.h"
#include "platform/archiver.h"

namespace naro::platform {
class InputFile;
class ScratchArea;
}  // namespace naro::platform

namespace naro::describe {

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

// How a kind's description is found.
enum class Extraction {
  EMBEDDED,  // between byte markers near the end of the file
  TEXT,      // between the marker lines of a text file
  ARCHIVE,   // the member FILE_ID.DIZ, through the row's reader
  NONE,      // not a kind naro reads: annotated in the listing
};

// `length` bytes at `offset`; a byte of -1 is not looked at, and `alternate`
// (when not -1) is also accepted at the last position. A length of 0 is no
// signature: the text test decides.
struct Signature {
  size_t offset;
  int bytes[8];
  size_t length;
  int alternate;
};

struct KindRow {
  FileKind kind;
  Signature signature;
  // The three characters between brackets on the progress line.
  const char* tag;
  Extraction extraction;
  archive::ArchiveReader reader;  // archives only
  // Standard error, when the archive's program cannot be called.
  const char* failureMessage;
  // The screen is saved and restored around the file in batch mode: its
  // archiver may draw on it.
  bool keepsScreen;
  // With a destination, single-file mode copies the description out (CR LF
  // line ends) rather than leaving the member as it is.
  bool copiesOutToDestination;
  // With a destination, an archive without a description leaves the output
  // file empty rather than removing it.
  bool leavesEmptyOutput;
};

// The row of a kind; every kind has one.
const KindRow& kind_row(FileKind kind);

// True for the codes of the table.
bool is_file_kind(int code);

// Classifies the first bytes of a file: the signatures in the table's order,
// then the text test. Only the `size` bytes read are looked at, so a short
// plain text file is text and an empty file is text.
FileKind classify_probe(const uint8_t* probe, size_t size);

// The description of an archive, through the reader of its kind's row.
// `archive` is the open archive and `archivePath` its path as the caller has
// it (relative to the current directory, or absolute). A kind without a
// reader has no member to find.
platform::ArchiveStatus read_description(FileKind kind, platform::InputFile& archive,
                                         const std::string& archivePath,
                                         platform::ScratchArea& scratch, std::string& bytes);

}  // namespace naro::describe

#endif  // NARO_DESCRIBE_KIND_TABLE_H_
