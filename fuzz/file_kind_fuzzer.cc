// Kind detection from the first bytes of a file: classify_probe on the bytes
// as they come, and detect_file_kind on a file that holds them, against the
// table of signatures written out once more in the order they are tested.
#include <cstring>
#include <string>

#include "describe/describe.h"
#include "describe/settings.h"
#include "fuzz_support.h"

namespace naro::fuzz {

using describe::classify_probe;
using describe::detect_file_kind;
using describe::FileKind;
using describe::HEADER_PROBE_SIZE;
using describe::KIND_AMIGA_EXE;
using describe::KIND_ARJ;
using describe::KIND_DMS;
using describe::KIND_DOS_EXE;
using describe::KIND_LHA;
using describe::kind_row;
using describe::KIND_TEXT;
using describe::KIND_UC2;
using describe::KIND_UNKNOWN;
using describe::KIND_ZIP;

namespace {

bool starts_with(const uint8_t* data, size_t size, const char* signature, size_t length) {
  return size >= length && std::memcmp(data, signature, length) == 0;
}

FileKind expected_kind(const uint8_t* data, size_t size) {
  if (starts_with(data, size, "DMS!", 4)) return KIND_DMS;
  if (starts_with(data, size, "\x00\x00\x03\xF3", 4)) return KIND_AMIGA_EXE;
  if (starts_with(data, size, "MZ", 2)) return KIND_DOS_EXE;
  if (size >= 8 && data[0] == 0x60 && data[1] == 0xEA &&
      std::memcmp(data + 3, "\x00\x1E\x06\x01\x00", 5) == 0)
    return KIND_ARJ;
  if (starts_with(data, size, "PK\x03\x04", 4)) return KIND_ZIP;
  if (starts_with(data, size, "UC2", 3)) return KIND_UC2;
  if (size >= 5 && std::memcmp(data + 2, "-l", 2) == 0 && (data[4] == 'h' || data[4] == 'z'))
    return KIND_LHA;
  for (size_t i = 0; i < size && i < HEADER_PROBE_SIZE; ++i) {
    const uint8_t byte = data[i];
    if (byte == '\n' || byte == '\f' || byte == '\r' || byte == 0x1B) continue;
    if (byte < 0x20 || byte == 0x7F) return KIND_UNKNOWN;
  }
  return KIND_TEXT;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputScope scope;
  static fuzz::MemoryFile file;
  const FileKind kind = classify_probe(data, size);
  fuzz::check(kind == expected_kind(data, size), "the kind follows the signature table");
  const size_t probe = size < HEADER_PROBE_SIZE ? size : HEADER_PROBE_SIZE;
  fuzz::check(classify_probe(data, probe) == kind, "only the first bytes decide the kind");
  fuzz::check(std::strlen(kind_row(kind).tag) == 3, "every kind has a three-letter tag");

  // Every kind of the settings on: a file that one of the nine kinds takes
  // keeps its kind, and only text or an unsupported file becomes another.
  describe::Settings every;
  for (const char* word : {"RAR", "7Z", "CAB", "TAR", "ARC", "PAK", "ZOO", "LZX", "ACE"})
    every.turn_on(describe::kind_for_word(word));
  const FileKind more = describe::classify_probe(data, size, every);
  if (kind != KIND_TEXT && kind != KIND_UNKNOWN)
    fuzz::check(more == kind, "the kinds of the settings never take a file of the nine");
  else
    fuzz::check(more == kind || more >= describe::KIND_RAR, "or take it as a kind of their own");
  fuzz::check(std::strlen(kind_row(more).tag) == 3, "every kind has a three-letter tag");

  file.fill(data, size);
  fuzz::check(detect_file_kind(*file.open(), describe::Settings{}) == kind, "a file is of the kind of its first bytes");
  return 0;
}

}  // namespace naro::fuzz
