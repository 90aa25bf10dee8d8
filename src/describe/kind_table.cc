// The rows of the kind table and the kind test. The signatures are tested in
// the table's order, so a self-extracting archive that begins "MZ" is a DOS
// executable, and only then the text test decides between text and an
// unsupported kind.
#include "describe/kind_table.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "archive/arj_reader.h"
#include "archive/libarchive_formats.h"
#include "archive/lha_reader.h"
#include "archive/uc2_reader.h"
#include "archive/unar_reader.h"
#include "describe/settings.h"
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

// Tab is forbidden; line feed, form feed, carriage return and escape are the
// control characters that text files carry.
bool is_forbidden(uint8_t byte) {
  if (byte == 0x0A || byte == 0x0C || byte == 0x0D || byte == 0x1B) return false;
  return byte < 0x20 || byte == 0x7F;
}

const char UNAR_MISSING[] = "Error: Unable to call UNAR.\n";

bool starts(const uint8_t* probe, size_t size, size_t offset, std::string_view bytes) {
  return size >= offset + bytes.size() &&
         std::memcmp(probe + offset, bytes.data(), bytes.size()) == 0;
}

// A signature of printable letters alone also starts some text: the file
// must hold a byte that text does not.
bool is_not_text(const uint8_t* probe, size_t size) {
  for (size_t i = 0; i < size && i < HEADER_PROBE_SIZE; ++i)
    if (is_forbidden(probe[i])) return true;
  return false;
}

// RAR 1.5 to 4 and RAR 5 ("Rar!" 1A 07 00, or 01 00), and RAR 1.4 ("RE~^").
bool is_rar(const uint8_t* probe, size_t size) {
  if (starts(probe, size, 0, std::string_view("Rar!\x1A\x07\x00", 7)) ||
      starts(probe, size, 0, std::string_view("Rar!\x1A\x07\x01\x00", 8)))
    return true;
  return starts(probe, size, 0, "RE~^") && is_not_text(probe, size);
}

// The magic "ustar" of a POSIX or GNU tar header; or the start of a gzip
// (deflate), bzip2 or xz stream, which is taken for a packed tar archive.
bool is_tar(const uint8_t* probe, size_t size) {
  if (starts(probe, size, 257, "ustar")) return true;
  if (starts(probe, size, 0, "\x1F\x8B\x08")) return true;
  if (size >= 10 && starts(probe, size, 0, "BZh") && probe[3] >= '1' && probe[3] <= '9' &&
      starts(probe, size, 4, "1AY&SY"))
    return true;
  return starts(probe, size, 0, std::string_view("\xFD" "7zXZ\x00", 6));
}

// An ARC member header: 1A, the method, a name of up to 12 characters that
// ends in a zero byte within 13, then the sizes.
constexpr size_t ARC_HEADER = 29;

int arc_method(const uint8_t* probe, size_t size) {
  if (size < ARC_HEADER || probe[0] != 0x1A || probe[2] == 0) return -1;
  size_t end = 2;
  while (end < 15 && probe[end] != 0) {
    if ((probe[end] & 0x7F) < 0x20) return -1;
    ++end;
  }
  return end < 15 ? probe[1] : -1;
}

// Methods 1 to 9 (stored to squashed) are ARC's own.
bool is_arc(const uint8_t* probe, size_t size) {
  const int method = arc_method(probe, size);
  return method >= 1 && method <= 9;
}

// PAK wrote ARC archives with two methods of its own, crushed (10) and
// distilled (11): an archive whose first member is packed so is PAK's.
bool is_pak(const uint8_t* probe, size_t size) {
  const int method = arc_method(probe, size);
  return method == 10 || method == 11;
}

// "ZOO " and the header's tag DC A7 C4 FD at offset 20.
bool is_zoo(const uint8_t* probe, size_t size) {
  return starts(probe, size, 0, "ZOO ") && starts(probe, size, 20, "\xDC\xA7\xC4\xFD");
}

// "LZX" and the header that follows it.
bool is_lzx(const uint8_t* probe, size_t size) {
  return size >= 10 && starts(probe, size, 0, "LZX") && is_not_text(probe, size);
}

// In the order the signatures are tested; text and the unsupported kind,
// which have none, come last. The kinds of the settings come between them,
// tested only when they are on: no file that one of the nine kinds takes
// ever changes kind.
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
    // Read in-process, every method included: no program, so no message
    // that one cannot be called.
    {.kind = KIND_ZIP,
     .signature = {0, {0x50, 0x4B, 0x03, 0x04}, 4, -1},
     .tag = "PKZ",
     .extraction = Extraction::ARCHIVE,
     .reader = archive::read_zip,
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
    // The kinds of the settings are read in-process (libarchive) or by unar;
    // none draws on the screen, the member is delivered as it is stored, and
    // an archive without a description leaves no output at all.
    {.kind = KIND_RAR,
     .word = "RAR",
     .recognises = is_rar,
     .probeLength = 8,
     .tag = "RAR",
     .extraction = Extraction::ARCHIVE,
     .reader = archive::read_rar,
     .programs = archive::UNAR_PROGRAMS,
     .failureMessage = UNAR_MISSING,
     .archiverReadsUserDatabase = true},
    {.kind = KIND_7Z,
     .word = "7Z",
     .signature = {0, {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}, 6, -1},
     .tag = "7-Z",
     .extraction = Extraction::ARCHIVE,
     .reader = archive::read_7z},
    {.kind = KIND_CAB,
     .word = "CAB",
     .signature = {0, {0x4D, 0x53, 0x43, 0x46, 0x00, 0x00, 0x00, 0x00}, 8, -1},
     .tag = "CAB",
     .extraction = Extraction::ARCHIVE,
     .reader = archive::read_cab},
    {.kind = KIND_TAR,
     .word = "TAR",
     .recognises = is_tar,
     .probeLength = LONGEST_PROBE_SIZE,
     .tag = "TAR",
     .extraction = Extraction::ARCHIVE,
     .reader = archive::read_tar},
    {.kind = KIND_ARC,
     .word = "ARC",
     .recognises = is_arc,
     .probeLength = ARC_HEADER,
     .tag = "ARC",
     .extraction = Extraction::ARCHIVE,
     .reader = archive::read_arc,
     .programs = archive::UNAR_PROGRAMS,
     .failureMessage = UNAR_MISSING,
     .archiverReadsUserDatabase = true},
    {.kind = KIND_PAK,
     .word = "PAK",
     .recognises = is_pak,
     .probeLength = ARC_HEADER,
     .tag = "PAK",
     .extraction = Extraction::ARCHIVE,
     .reader = archive::read_pak,
     .programs = archive::UNAR_PROGRAMS,
     .failureMessage = UNAR_MISSING,
     .archiverReadsUserDatabase = true},
    {.kind = KIND_ZOO,
     .word = "ZOO",
     .recognises = is_zoo,
     .probeLength = 24,
     .tag = "ZOO",
     .extraction = Extraction::ARCHIVE,
     .reader = archive::read_zoo,
     .programs = archive::UNAR_PROGRAMS,
     .failureMessage = UNAR_MISSING,
     .archiverReadsUserDatabase = true},
    {.kind = KIND_LZX,
     .word = "LZX",
     .recognises = is_lzx,
     .probeLength = HEADER_PROBE_SIZE,
     .tag = "LZX",
     .extraction = Extraction::ARCHIVE,
     .reader = archive::read_lzx,
     .programs = archive::UNAR_PROGRAMS,
     .failureMessage = UNAR_MISSING,
     .archiverReadsUserDatabase = true},
    // "**ACE**" at offset 7.
    {.kind = KIND_ACE,
     .word = "ACE",
     .signature = {7, {0x2A, 0x2A, 0x41, 0x43, 0x45, 0x2A, 0x2A}, 7, -1},
     .tag = "ACE",
     .extraction = Extraction::ARCHIVE,
     .reader = archive::read_ace,
     .programs = archive::UNAR_PROGRAMS,
     .failureMessage = UNAR_MISSING,
     .archiverReadsUserDatabase = true},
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
  return classify_probe(probe, size, Settings{});
}

FileKind classify_probe(const uint8_t* probe, size_t size, const Settings& settings) {
  for (const KindRow& row : KIND_ROWS) {
    if (row.word != nullptr && !settings.is_on(row.kind)) continue;
    if (row.recognises != nullptr) {
      if (row.recognises(probe, size < row.probeLength ? size : row.probeLength)) return row.kind;
    } else if (matches(row.signature, probe, size)) {
      return row.kind;
    }
  }
  for (size_t i = 0; i < size && i < HEADER_PROBE_SIZE; ++i)
    if (is_forbidden(probe[i])) return KIND_UNKNOWN;
  return KIND_TEXT;
}

size_t probe_size(const Settings& settings) {
  size_t size = HEADER_PROBE_SIZE;
  for (const KindRow& row : KIND_ROWS)
    if (row.word != nullptr && settings.is_on(row.kind) && row.probeLength > size)
      size = row.probeLength;
  return size;
}

bool needs_user_database(const Settings& settings) {
  for (const KindRow& row : KIND_ROWS)
    if (row.word != nullptr && settings.is_on(row.kind) && row.archiverReadsUserDatabase)
      return true;
  return false;
}

bool is_kind_word(const std::string& word) {
  for (const KindRow& row : KIND_ROWS)
    if (row.word != nullptr && word == row.word) return true;
  return false;
}

FileKind kind_for_word(const std::string& word) {
  for (const KindRow& row : KIND_ROWS)
    if (row.word != nullptr && word == row.word) return row.kind;
  return KIND_UNKNOWN;
}

std::span<const KindRow> kind_rows() { return KIND_ROWS; }

namespace {

std::vector<std::string> programs_of_rows(const Settings* settings) {
  std::vector<std::string> programs;
  for (const KindRow& row : KIND_ROWS) {
    if (settings != nullptr && row.word != nullptr && !settings->is_on(row.kind)) continue;
    for (const char* program : row.programs)
      if (std::find(programs.begin(), programs.end(), program) == programs.end())
        programs.emplace_back(program);
  }
  return programs;
}

}  // namespace

std::vector<std::string> archiver_programs() { return programs_of_rows(nullptr); }

std::vector<std::string> archiver_programs(const Settings& settings) {
  return programs_of_rows(&settings);
}

archive::ReaderResult read_description(FileKind kind, platform::InputFile& archive,
                                       const std::string& archivePath,
                                       platform::ScratchArea& scratch) {
  const KindRow& row = kind_row(kind);
  if (row.reader == nullptr) return archive::ReaderResult{};
  return row.reader(archive, archivePath, scratch);
}

}  // namespace naro::describe
