// The extractors: each writes the description of one file into the output as
// a description body, or the annotation for a file without one. They read a
// file that the caller has opened (and classified); none of them opens a file
// by name, so what is described is what was classified.
#ifndef NARO_EXTRACT_EXTRACTORS_H_
#define NARO_EXTRACT_EXTRACTORS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "extract/listing_style.h"
#include "platform/archive.h"
#include "platform/byte_sink.h"

namespace platform {
class InputFile;
class ScratchArea;
}  // namespace platform

// What an extractor found.
enum class Extracted {
  DESCRIPTION,
  NONE,       // no description (the annotation was written in batch mode)
  NO_MEMORY,  // the scan buffer could not be had; nothing was written
  ENDS_RUN,   // the messages say why the run cannot go on; nothing was written
};

// Text files: the description stands between a line "@BEGIN_FILE_ID.DIZ" and
// a line "@END_FILE_ID.DIZ". Reads the file from its start.
Extracted extract_text_description(platform::InputFile& file, ByteSink& output,
                                   const ListingStyle& style);

constexpr uint32_t SCAN_WINDOW_SIZE = 27000;

// The tail of one file, held in memory while the embedded markers are sought.
struct ScanWindow {
  std::unique_ptr<uint8_t[]> buffer;
  uint32_t byteCount = 0;
  uint32_t position = 0;
  uint16_t searching = 1;
};

// The markers around an embedded description.
struct MarkerSet {
  const uint8_t* start;
  uint32_t startLength;
  const uint8_t* end;
  uint32_t endLength;
  uint32_t skipAfterStart;
};

// The kinds that carry their description embedded near their end.
enum class EmbeddedKind { DMS, AMIGA_EXE, DOS_EXE };
const MarkerSet& marker_set_for(EmbeddedKind kind);

// Copies the bytes between the markers of the window into the output. Returns
// 1 when the start marker is not in the window, else 0.
int scan_embedded_description(ByteSink& output, ScanWindow& window, const MarkerSet& markers,
                              const ListingStyle& style);

// DMS archives and executables: reads the file's last SCAN_WINDOW_SIZE bytes in
// one read and scans them.
Extracted extract_embedded_description(platform::InputFile& file, ByteSink& output,
                                       EmbeddedKind kind, const ListingStyle& style);

// Copies a FILE_ID.DIZ that an archive gave into the output as a body.
void copy_description_text(ByteSink& output, const std::string& text, const ListingStyle& style);

// ZIP, ARJ, UC2 and LHA archives: the archive's FILE_ID.DIZ as the mode wants
// it. In batch mode the body of the listing entry; in single-file mode what
// FILE_ID.DIZ is to hold: the member as it is, or, for LHA with a destination,
// copied out with CR LF line ends. The failure message of an archiver that
// cannot be called is added to `messages`.
Extracted extract_archive(platform::ArchiveFormat format, platform::InputFile& file,
                          const std::string& path, const ListingStyle& style, bool haveDestPath,
                          platform::ScratchArea& scratch, ByteSink& output, std::string& messages);

// Whether, in single-file mode, an archive without a description still leaves
// an (empty) FILE_ID.DIZ: with a destination the ZIP, UC2 and LHA extractors
// never removed it, the ARJ extractor did.
bool archive_leaves_empty_output(platform::ArchiveFormat format, bool haveDestPath);

// Whether the screen is saved and restored around this archiver in batch mode.
bool archiver_keeps_screen(platform::ArchiveFormat format);

#endif  // NARO_EXTRACT_EXTRACTORS_H_
