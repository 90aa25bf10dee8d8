// The rows of the kind table and the kind test. The signatures are tested in
// the table's order, so a self-extracting archive that begins "MZ" is a DOS
// executable, and only then the text test decides between text and an
// unsupported kind.
#include "archive/format_table.h"

#include "archive/readers.h"

namespace {

constexpr Signature NO_SIGNATURE = {0, {}, 0, -1};

// In the order the signatures are tested; text and the unsupported kind,
// which have none, come last.
const KindRow KIND_ROWS[] = {
    {KIND_DMS, {0, {0x44, 0x4D, 0x53, 0x21}, 4, -1}, "DMS", Extraction::EMBEDDED, nullptr,
     nullptr, false, false, false},
    {KIND_AMIGA_EXE, {0, {0x00, 0x00, 0x03, 0xF3}, 4, -1}, "Ami", Extraction::EMBEDDED,
     nullptr, nullptr, false, false, false},
    {KIND_DOS_EXE, {0, {0x4D, 0x5A}, 2, -1}, "DoS", Extraction::EMBEDDED, nullptr, nullptr,
     false, false, false},
    // With a destination, an ARJ archive without a description leaves no
    // output at all. Read in-process: there is no program to call, so no
    // failure message.
    {KIND_ARJ, {0, {0x60, 0xEA, -1, 0x00, 0x1E, 0x06, 0x01, 0x00}, 8, -1}, "ARJ",
     Extraction::ARCHIVE, formats::read_arj, nullptr, false, false, false},
    // Read in-process, every method included: no failure message either.
    {KIND_ZIP, {0, {0x50, 0x4B, 0x03, 0x04}, 4, -1}, "PKZ", Extraction::ARCHIVE,
     formats::read_zip, nullptr, false, false, true},
    {KIND_UC2, {0, {0x55, 0x43, 0x32}, 3, -1}, "UC2", Extraction::ARCHIVE, formats::read_uc2,
     "Error: Unable to call UC2.\n", true, false, true},
    // Method names -lh?- and -lz?- at offset 2.
    {KIND_LHA, {2, {0x2D, 0x6C, 0x68}, 3, 0x7A}, "LHA", Extraction::ARCHIVE, formats::read_lha,
     "Error: Unable to call LHA.\n", true, true, true},
    {KIND_TEXT, NO_SIGNATURE, "TxT", Extraction::TEXT, nullptr, nullptr, false, false, false},
    {KIND_UNKNOWN, NO_SIGNATURE, "???", Extraction::NONE, nullptr, nullptr, false, false,
     false},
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

platform::ArchiveStatus read_description(FileKind kind, platform::InputFile& archive,
                                         const std::string& archivePath,
                                         platform::ScratchArea& scratch, std::string& bytes) {
  bytes.clear();
  const KindRow& row = kind_row(kind);
  if (row.reader == nullptr) return platform::ArchiveStatus::NOT_FOUND;
  return row.reader(archive, archivePath, scratch, bytes);
}
