// Kind detection from the first HEADER_PROBE_SIZE bytes. The signatures are
// tested in a fixed order, so a self-extracting archive that begins "MZ" is a
// DOS executable, and only then the text test decides between text and an
// unsupported kind.
#include "classify/file_kind.h"

#include "console/console.h"
#include "extract/extractors.h"

namespace {

// One signature: `length` bytes at `offset`; a byte of -1 is not looked at,
// and `alternate` (when not -1) is also accepted at the last position.
struct Signature {
  FileKind kind;
  size_t offset;
  int bytes[8];
  size_t length;
  int alternate;
};

// In the order they are tested.
const Signature SIGNATURES[] = {
    {KIND_DMS, 0, {0x44, 0x4D, 0x53, 0x21}, 4, -1},
    {KIND_AMIGA_EXE, 0, {0x00, 0x00, 0x03, 0xF3}, 4, -1},
    {KIND_DOS_EXE, 0, {0x4D, 0x5A}, 2, -1},
    {KIND_ARJ, 0, {0x60, 0xEA, -1, 0x00, 0x1E, 0x06, 0x01, 0x00}, 8, -1},
    {KIND_ZIP, 0, {0x50, 0x4B, 0x03, 0x04}, 4, -1},
    {KIND_UC2, 0, {0x55, 0x43, 0x32}, 3, -1},
    {KIND_LHA, 2, {0x2D, 0x6C, 0x68}, 3, 0x7A},
};

struct KindInfo {
  FileKind kind;
  const char* tag;
};

const KindInfo KINDS[] = {
    {KIND_DMS, "DMS"}, {KIND_AMIGA_EXE, "Ami"}, {KIND_DOS_EXE, "DoS"},
    {KIND_TEXT, "TxT"}, {KIND_ARJ, "ARJ"},     {KIND_ZIP, "PKZ"},
    {KIND_UC2, "UC2"}, {KIND_LHA, "LHA"},      {KIND_UNKNOWN, "???"},
};

bool matches(const Signature& signature, const uint8_t* probe, size_t size) {
  if (signature.offset + signature.length > size) return false;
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

const char* kind_tag(FileKind kind) {
  for (const KindInfo& info : KINDS)
    if (info.kind == kind) return info.tag;
  return "???";
}

FileKind classify_probe(const uint8_t* probe, size_t size) {
  for (const Signature& signature : SIGNATURES)
    if (matches(signature, probe, size)) return signature.kind;
  for (size_t i = 0; i < size && i < HEADER_PROBE_SIZE; ++i)
    if (is_forbidden(probe[i])) return KIND_UNKNOWN;
  return KIND_TEXT;
}

void show_kind_tag(Console& console, const char* tag) {
  console.set_background(COLOUR_BLACK);
  console.set_foreground(COLOUR_GREEN);
  console.high_intensity();
  console.write("[");
  console.low_intensity();
  console.write(tag);
  console.high_intensity();
  console.write("]");
  console.low_intensity();
}

bool kind_keeps_screen(FileKind kind) {
  switch (kind) {
    case KIND_UC2:
      return archiver_keeps_screen(platform::ArchiveFormat::UC2);
    case KIND_LHA:
      return archiver_keeps_screen(platform::ArchiveFormat::LHA);
    case KIND_ZIP:
      return archiver_keeps_screen(platform::ArchiveFormat::ZIP);
    case KIND_ARJ:
      return archiver_keeps_screen(platform::ArchiveFormat::ARJ);
    default:
      return false;
  }
}
