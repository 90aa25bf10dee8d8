// The extractors: each writes the description of one file into the output as
// a description body, or the annotation for a file without one.
#ifndef NARO_EXTRACT_EXTRACTORS_H_
#define NARO_EXTRACT_EXTRACTORS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "classify/file_kind.h"
#include "platform/byte_sink.h"

class Console;
class Reporter;

// Text files: the description stands between a line "@BEGIN_FILE_ID.DIZ" and
// a line "@END_FILE_ID.DIZ". Returns 0 when one was written, 1 when the file
// cannot be opened or holds no begin marker.
int extract_text_description(Reporter& reporter, ByteSink& output, const std::string& path);

constexpr uint32_t SCAN_WINDOW_SIZE = 27000;

// The tail of one file, held in memory while the embedded markers are sought.
struct ScanWindow {
  std::unique_ptr<uint8_t[]> buffer;
  uint32_t byteCount = 0;
  uint32_t position = 0;
  uint16_t searching = 1;
};

// The markers around an embedded description, chosen by kind.
struct MarkerSet {
  const uint8_t* start;
  uint32_t startLength;
  const uint8_t* end;
  uint32_t endLength;
  uint32_t skipAfterStart;
};

// The marker set of an embedded kind (DMS, Amiga or DOS executable).
const MarkerSet& marker_set_for(FileKind kind);

// The one scan window of the process; process_file resets it before each file.
extern ScanWindow scanWindow;

// Copies the bytes between the markers of the window into the output. Returns
// 1 when the start marker is not in the window, else 0.
int scan_embedded_description(ByteSink& output, ScanWindow& window, const MarkerSet& markers);

// DMS archives and executables: reads the file's last SCAN_WINDOW_SIZE bytes in
// one read and scans them. Returns 1 when the file cannot be opened or holds no
// description. No memory for the window ends the process with status 1.
int extract_embedded_description(Reporter& reporter, ByteSink& output, const std::string& path,
                                 FileKind kind);

// Copies FILE_ID.DIZ of the current directory into the output. Returns 1 when
// it cannot be opened, else 0.
int copy_description_file(ByteSink& output);
// The same for a description already in memory.
void copy_description_text(ByteSink& output, const std::string& text);

// ZIP, ARJ, UC2 and LHA archives: has the archiver extract FILE_ID.DIZ, then
// copies it into the output, moves it to the destination, or leaves it, as the
// mode asks. Always 0.
int extract_archive(Console& console, ByteSink& output, const std::string& path, FileKind kind);

// Batch mode: the description of an archive, by way of memory rather than
// FILE_ID.DIZ, with the archiver's failure message through `reporter`. False
// when it must take the way of extract_archive (nothing is written then).
bool describe_archive(Reporter& reporter, ByteSink& output, const std::string& path,
                      FileKind kind);

// Whether the screen is saved and restored around this archiver in batch mode.
bool archiver_keeps_screen(FileKind kind);

#endif  // NARO_EXTRACT_EXTRACTORS_H_
