// The extractors: each writes the description of one file into the output as
// a description body, or the annotation for a file without one. They read a
// file that the caller has opened (and classified); none of them opens a file
// by name, so what is described is what was classified.
#ifndef NARO_DESCRIBE_EXTRACTORS_H_
#define NARO_DESCRIBE_EXTRACTORS_H_

#include <cstdint>
#include <span>
#include <string>

#include "describe/kind_table.h"
#include "describe/listing_style.h"
#include "platform/byte_sink.h"

namespace naro::platform {
class InputFile;
class ScratchArea;
}  // namespace naro::platform

namespace naro::describe {

// What an extractor found.
enum class Extracted {
  DESCRIPTION,
  NONE,       // no description (the annotation was written in batch mode)
  NO_MEMORY,  // the scan buffer could not be had; nothing was written
  ENDS_RUN,   // resources ran out, the messages say so; nothing was written
};

// Text files: the description stands between a line "@BEGIN_FILE_ID.DIZ" and
// a line "@END_FILE_ID.DIZ". Reads the file from its start.
Extracted extract_text_description(platform::InputFile& file, platform::ByteSink& output,
                                   const ListingStyle& style);

constexpr uint32_t SCAN_WINDOW_SIZE = 27000;

// Copies the bytes between the markers of the window (a file's tail) into
// the output. NONE when the start marker is not in the window.
Extracted scan_embedded_description(platform::ByteSink& output, std::span<const uint8_t> window,
                                    const MarkerSet& markers, const ListingStyle& style);

// Descriptions embedded near the end: reads the file's last SCAN_WINDOW_SIZE bytes in
// one read and scans them with the markers of `markers`.
Extracted extract_embedded_description(platform::InputFile& file, platform::ByteSink& output,
                                       const MarkerSet& markers, const ListingStyle& style);

// Copies a FILE_ID.DIZ that an archive gave into the output as a body.
void copy_description_text(platform::ByteSink& output, const std::string& text,
                           const ListingStyle& style);

// Archives: the archive's FILE_ID.DIZ, found by the reader of the kind's row,
// as the delivery wants it. Into the listing, the body of the entry; here or to
// a destination, what FILE_ID.DIZ is to hold: the member as it is, or, where
// the row copies out to a destination, with CR LF line ends. An archive
// without a description is no output, except where the row leaves an empty
// one at a destination. The failure message of an archiver that cannot be
// called is added to `messages`.
Extracted extract_archive(const KindRow& row, platform::InputFile& file, const std::string& path,
                          const ListingStyle& style, platform::ScratchArea& scratch,
                          platform::ByteSink& output, std::string& messages);

}  // namespace naro::describe

#endif  // NARO_DESCRIBE_EXTRACTORS_H_
