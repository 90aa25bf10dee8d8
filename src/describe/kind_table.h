// The one table of file kinds. A row holds everything that is particular to a
// kind: the signature that recognises it in the first bytes of a file, the tag
// the progress line shows, how its description is found (the markers of an
// embedded description, or the reader of an archive), the message when its
// archiver cannot be called, and the rules of the mode it is delivered in.
// Adding a kind is its code, one row in kind_table.cc and, for an archive, one
// reader file in src/archive.
#ifndef NARO_DESCRIBE_KIND_TABLE_H_
#define NARO_DESCRIBE_KIND_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "archive/reader.h"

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
  // Read only when the settings turn them on.
  KIND_RAR = 10,
  KIND_7Z = 11,
  KIND_CAB = 12,
  KIND_TAR = 13,
  KIND_ARC = 14,
  KIND_PAK = 15,
  KIND_ZOO = 16,
  KIND_LZX = 17,
  KIND_ACE = 18,
};

// The bytes the text test looks at, and the signatures of the nine kinds.
constexpr size_t HEADER_PROBE_SIZE = 18;
// The most that a kind of the settings looks at: a tar header's magic ends
// at byte 263.
constexpr size_t LONGEST_PROBE_SIZE = 263;

struct Settings;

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

// The markers around an embedded description: the copy starts
// `skipAfterStart` bytes after the start marker and ends before the end
// marker.
struct MarkerSet {
  const uint8_t* start;
  uint32_t startLength;
  const uint8_t* end;
  uint32_t endLength;
  uint32_t skipAfterStart;
};

struct KindRow {
  FileKind kind;
  // The word that turns the kind on in the settings; none for the nine that
  // are always read.
  const char* word = nullptr;
  // None (a length of 0) where `recognises` tests the kind.
  Signature signature = {0, {}, 0, -1};
  // For a kind of the settings, its signature test in place of `signature`,
  // on the first `probeLength` bytes (fewer when the file is shorter).
  bool (*recognises)(const uint8_t* probe, size_t size) = nullptr;
  size_t probeLength = 0;
  // The three characters between brackets on the progress line.
  const char* tag;
  Extraction extraction;
  const MarkerSet* markers = nullptr;       // EMBEDDED only
  archive::ArchiveReader reader = nullptr;  // ARCHIVE only
  // The programs the reader may start, by the names PATH finds them by.
  std::span<const char* const> programs = {};
  // Standard error, when the archive's program cannot be called.
  const char* failureMessage = nullptr;
  // Batch mode saves the screen before the file's messages and restores it
  // after them, which wipes what they drew over the progress line. That is
  // the listing's behaviour for these kinds, kept as it is; nothing else
  // draws there (the programs naro starts write to /dev/null).
  bool keepsScreen = false;
  // With a destination, single-file mode copies the description out (CR LF
  // line ends) rather than leaving the member as it is.
  bool copiesOutToDestination = false;
  // With a destination, an archive without a description leaves the output
  // file empty rather than removing it.
  bool leavesEmptyOutput = false;
  // Its archiver looks up the user it runs as (unar does, and gives up
  // when it cannot): the confinement lets it read the user database.
  bool archiverReadsUserDatabase = false;
};

// Every row, in the order the signatures are tested.
std::span<const KindRow> kind_rows();

// The row of a kind; every kind has one.
const KindRow& kind_row(FileKind kind);

// True for the codes of the table.
bool is_file_kind(int code);

// Classifies the first bytes of a file: the signatures in the table's order,
// then the text test. Only the `size` bytes read are looked at, so a short
// plain text file is text and an empty file is text.
FileKind classify_probe(const uint8_t* probe, size_t size);
// The same, where the kinds that `settings` turn on are tested after the
// nine kinds' signatures and before the text test.
FileKind classify_probe(const uint8_t* probe, size_t size, const Settings& settings);

// How many of a file's first bytes the kind test reads under `settings`.
size_t probe_size(const Settings& settings);

// Whether a kind that `settings` turn on has an archiver that reads the user
// database.
bool needs_user_database(const Settings& settings);

// Whether `word` (upper case) turns a kind on in the settings, and which.
bool is_kind_word(const std::string& word);
FileKind kind_for_word(const std::string& word);

// The programs any reader may start, each once.
std::vector<std::string> archiver_programs();
// The programs the readers of the nine kinds and of the kinds `settings` turn
// on may start, each once.
std::vector<std::string> archiver_programs(const Settings& settings);

// The description of an archive, through the reader of its kind's row. A
// kind without a reader has no member to find.
archive::ReaderResult read_description(FileKind kind, platform::InputFile& archive,
                                       const std::string& archivePath,
                                       platform::ScratchArea& scratch);

}  // namespace naro::describe

#endif  // NARO_DESCRIBE_KIND_TABLE_H_
