// The rows of the kind table and the kind test. The signatures are tested in
// the table's order, so a self-extracting archive that begins "MZ" is a DOS
// executable, and only then the text test decides between text and an
// unsupported kind.
#include "describe/kind_table.h"

#include "archive/arj_reader.h"
#include "archive/lha_reader.h"
#include "archive/uc2_reader.h"
#include "archive/zip_reader.h"

namespace naro::describe {

namespace {

constexpr Signature NO_SIGNATURE = {0, {}, 0, -1};

// In a DMS archive the start marker opens the 20-byte header of track 80 ("TR",
// the track number, 0000); the rest of that header is skipped, and the end
// marker opens a following track header whose number's high byte is FF.
const uint8_t DMS_START[] = {0x54, 0x52, 0x00, 0x50, 0x00, 0x00};
const uint8_t DMS_END[] = {0x54, 0x52, 0xFF};
const MarkerSet DMS_MARKERS = {DMS_START, sizeof DMS_START, DMS_END, sizeof DMS_END, 14};
const uint8_t FLID_START[] = {0x46, 0x4C, 0x49, 0x44};
const uint8_t AMIGA_END[] = {0x00, 0x00};
const MarkerSet AMIGA_MARKERS = {FLID_START, sizeof FLID_START, AMIGA_END, sizeof AMIGA_END, 0};
const uint8_t DOS_END[] = {0x00, 0x00, 0x46, 0x4C};
const MarkerSet DOS_MARKERS = {FLID_START, sizeof FLID_START, DOS_END, sizeof DOS_END, 0};

// In the order the signatures are tested; text and the unsupported kind,
// which have none, come last.
const KindRow KIND_ROWS[] = {
    {.kind = KIND_DMS,
     .signature = {0, {0x44, 0x4D, 0x53, 0x21}, 4, -1},
     .tag = "DMS",
     .extraction = Extraction::EMBEDDED,
     .markers = &DMS_MARKERS},
    {.kind = KIND_AMIGA_EXE,
     .signature = {0, {0x00, 0x00, 0x03, 0xF3}, 4, -1},
     .tag = "Ami",
     .extraction = Extraction::EMBEDDED,
     .markers = &AMIGA_MARKERS},
    {.kind = KIND_DOS_EXE,
     .signature = {0, {0x4D, 0x5A}, 2, -1},
     .tag = "DoS",
     .extraction = Extraction::EMBEDDED,
     .markers = &DOS_MARKERS},
    // Read in-process: there is no program to call, so no failure message.
    // With a destination, an archive without a description leaves no output
    // at all.
    {.kind = KIND_ARJ,
     .signature = {0, {0x60, 0xEA, -1, 0x00, 0x1E, 0x06, 0x01, 0x00}, 8, -1},
     .tag = "ARJ",
     .extraction = Extraction::ARCHIVE,
     .reader = archive::read_arj},
    {.kind = KIND_ZIP,
     .signature = {0, {0x50, 0x4B, 0x03, 0x04}, 4, -1},
     .tag = "PKZ",
     .extraction = Extraction::ARCHIVE,
     .reader = archive::read_zip,
     .programs = archive::ZIP_PROGRAMS,
     .failureMessage = "Error: Unable to call PKUNZip.\n",
     .leavesEmptyOutput = true},
    {.kind = KIND_UC2,
     .signature = {0, {0x55, 0x43, 0x32}, 3, -1},
     .tag = "UC2",
     .extraction = Extraction::ARCHIVE,
     .reader = archive::read_uc2,
     .programs = archive::UC2_PROGRAMS,
     .failureMessage = "Error: Unable to call UC2.\n",
     .keepsScreen = true,
     .leavesEmptyOutput = true},
    // Method names -lh?- and -lz?- at offset 2.
    {.kind = KIND_LHA,
     .signature = {2, {0x2D, 0x6C, 0x68}, 3, 0x7A},
     .tag = "LHA",
     .extraction = Extraction::ARCHIVE,
     .reader = archive::read_lha,
     .failureMessage = "Error: Unable to call LHA.\n",
     .keepsScreen = true,
     .copiesOutToDestination = true,
     .leavesEmptyOutput = true},
    {.kind = KIND_TEXT, .signature = NO_SIGNATURE, .tag = "TxT", .extraction = Extraction::TEXT},
    {.kind = KIND_UNKNOWN, .signature = NO_SIGNATURE, .tag = "???", .extraction = Extraction::NONE},
};

bool matches(const Signature& signature, const uint8_t* probe, size_t size) {
  if (signature.length == 0 || signature.offset + signature.length > size) return false;
  for (size_t i = 0; i < signature.length; ++i) {
    int want = signature.bytes[i];
    int have = probe[signature.offset + i];
    if (want < 0 || have == want) continue;
    if (i + 1 == signature.length && have == signature.alternate) continue;
    return false;
  }
  return true;
}

// Tab is forbidden; line feed, form feed, carriage return and escape are the
// control characters that text files carry.
bool is_forbidden(uint8_t byte) {
  if (byte == 0x0A || byte == 0x0C || byte == 0x0D || byte == 0x1B) return false;
  return byte < 0x20 || byte == 0x7F;
}

}  // namespace

const KindRow& kind_row(FileKind kind) {
  for (const KindRow& row : KIND_ROWS)
    if (row.kind == kind) return row;
  // Not a kind: shown and handled as the unsupported one, never as a format.
  return KIND_ROWS[sizeof KIND_ROWS / sizeof KIND_ROWS[0] - 1];
}

bool is_file_kind(int code) {
  for (const KindRow& row : KIND_ROWS)
    if (row.kind == code) return true;
  return false;
}

FileKind classify_probe(const uint8_t* probe, size_t size) {
  for (const KindRow& row : KIND_ROWS)
    if (matches(row.signature, probe, size)) return row.kind;
  for (size_t i = 0; i < size && i < HEADER_PROBE_SIZE; ++i)
    if (is_forbidden(probe[i])) return KIND_UNKNOWN;
  return KIND_TEXT;
}

std::span<const KindRow> kind_rows() { return KIND_ROWS; }

std::vector<std::string> archiver_programs() {
  std::vector<std::string> programs;
  for (const KindRow& row : KIND_ROWS)
    programs.insert(programs.end(), row.programs.begin(), row.programs.end());
  return programs;
}

archive::ReaderResult read_description(FileKind kind, platform::InputFile& archive,
                                       const std::string& archivePath,
                                       platform::ScratchArea& scratch) {
  const KindRow& row = kind_row(kind);
  if (row.reader == nullptr) return archive::ReaderResult{};
  return row.reader(archive, archivePath, scratch);
}

}  // namespace naro::describe
