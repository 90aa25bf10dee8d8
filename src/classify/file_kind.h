// The nine kinds of input file, how each is recognised from the first bytes of
// the file, and the kind tag the progress line shows.
#ifndef NARO_CLASSIFY_FILE_KIND_H_
#define NARO_CLASSIFY_FILE_KIND_H_

#include <cstddef>
#include <cstdint>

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

// Draws "[TAG]" at the cursor, which stands at column 1 of the progress line.
void show_kind_tag(Console& console, const char* tag);

// Whether the screen is kept safe (saved and restored) around the examination
// of a file of this kind in batch mode: its archiver may draw on it.
bool kind_keeps_screen(FileKind kind);

#endif  // NARO_CLASSIFY_FILE_KIND_H_
