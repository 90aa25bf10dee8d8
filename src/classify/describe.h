// Describing one file: open it, tell its kind from the first bytes and hand it
// to the extractor for that kind, all into a Description value. The same
// function serves both modes, and in batch mode it runs in a helper process or
// in the run's own: the run then presents the value (the kind tag, the
// messages, the body) at the file's turn.
#ifndef NARO_CLASSIFY_DESCRIBE_H_
#define NARO_CLASSIFY_DESCRIBE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "classify/file_kind.h"
#include "extract/listing_style.h"

namespace platform {
class InputFile;
class ScratchArea;
}  // namespace platform

struct Description {
  enum class Outcome : uint8_t {
    DESCRIBED,
    // Not there (any more) or not a regular file: the batch scan leaves it
    // out; in single-file mode it is a file that could not be opened.
    LEFT_OUT,
    // There but it could not be opened: the run ends with `messages`.
    UNREADABLE,
  };
  Outcome outcome = Outcome::DESCRIBED;
  FileKind kind = KIND_UNKNOWN;
  // The file's date for the listing's header line.
  uint16_t dosDate = 0;
  // What goes into the output: a DIR.TXT entry after its header line, or the
  // whole FILE_ID.DIZ.
  std::string body;
  // Standard error, at the file's turn.
  std::string messages;
  // After the messages the run ends with status 1.
  bool endsRun = false;
  // Single-file mode: the output file stays (else it is removed).
  bool keepOutput = true;
};

// Reads a file's first HEADER_PROBE_SIZE bytes and classifies them.
FileKind detect_file_kind(platform::InputFile& file);

// Describes the file at `path` in the layout of `style`. `haveDestPath` is
// whether single-file mode was given a destination (an LHA description is then
// copied out). Archiver programs run in `scratch`.
Description describe_file(const std::string& path, const ListingStyle& style, bool haveDestPath,
                          platform::ScratchArea& scratch);

// A description as bytes, for the way back from a helper process, and back.
std::string encode_description(const Description& description);
bool decode_description(std::string_view bytes, Description& description);

#endif  // NARO_CLASSIFY_DESCRIBE_H_
