// Describing one file: open it, tell its kind from the first bytes and hand it
// to the extractor of its kind. The same steps serve both modes. In batch mode
// a helper process describes into memory and sends the Description back, or
// the run's own process describes the file at its turn and streams the body
// straight into the listing; either way the run presents the value (the kind
// tag, the body, the messages) at the file's turn.
#ifndef NARO_DESCRIBE_DESCRIBE_H_
#define NARO_DESCRIBE_DESCRIBE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "describe/kind_table.h"
#include "describe/listing_style.h"
#include "platform/byte_sink.h"

namespace naro::platform {
class InputFile;
class ScratchArea;
}  // namespace naro::platform

namespace naro::describe {

struct Description {
  enum class Outcome : uint8_t {
    DESCRIBED,
    // Not there (any more) or not a regular file: the batch scan leaves it
    // out; in single-file mode it is a file that could not be opened.
    LEFT_OUT,
    // There but it could not be opened: the run ends with `messages`, before
    // the file is classified. Also a read of it that failed (an I/O error),
    // whatever had been read: there is no body.
    UNREADABLE,
    // Classified, then the scan buffer could not be had: the run ends with
    // `messages`.
    NO_MEMORY,
    // Described by a helper whose body grew past HELPER_BODY_LIMIT (or
    // whose result would be past HELPER_RESULT_LIMIT): it is not sent back,
    // and the run describes the file itself, streaming.
    TOO_LARGE,
    // Classified, then descriptors, processes or memory ran out for its
    // archiver even after one more try: the run ends with `messages`.
    OUT_OF_RESOURCES,
  };
  Outcome outcome = Outcome::DESCRIBED;
  FileKind kind = KIND_UNKNOWN;
  // The file's date for the listing's header line.
  uint16_t dosDate = 0;
  // What goes into the output: a DIR.TXT entry after its header line, or the
  // whole FILE_ID.DIZ. Empty when the body was streamed to its output.
  std::string body;
  // Standard error, at the file's turn.
  std::string messages;
  // Where `messages` quotes the file's name as it was given (from byte
  // `nameAt`, `nameLength` bytes; none when 0): a name from outside, whose
  // line breaks are no line breaks of the message. A helper does not send it
  // back: a listed name holds no line break.
  size_t nameAt = 0;
  size_t nameLength = 0;
  // Single-file mode: the output file stays (else it is removed).
  bool keepOutput = true;
  // Batch mode: the screen is saved and restored around the messages, which
  // an archiver may have drawn over.
  bool keepsScreen = false;
};

// The body a helper sends back at most; a larger one is left to the run.
constexpr size_t HELPER_BODY_LIMIT = 1 << 20;
// An encoded description a helper sends back at most: the body and room for
// its messages. The run takes nothing larger from a helper.
constexpr size_t HELPER_RESULT_LIMIT = HELPER_BODY_LIMIT + (64 << 10);

// Whether the run ends at this file.
bool ends_run(Description::Outcome outcome);

// Reads a file's first bytes (HEADER_PROBE_SIZE, or more where a kind that
// `settings` turn on looks further) and classifies them.
FileKind detect_file_kind(platform::InputFile& file, const Settings& settings);

// The first half's answer: the description so far and, on DESCRIBED, the
// open file for the second half.
struct Classified {
  Description description;
  std::unique_ptr<platform::InputFile> file;
};

// The first half: opens the file at `path` (a regular file only) and
// classifies it.
Classified open_and_classify(const std::string& path, const ListingStyle& style);

// The second half: the extractor of the file's kind writes the body into
// `body` as it goes, in the layout of `style`. Archiver programs run in
// `scratch`.
void extract_description(platform::InputFile& file, const std::string& path,
                         const ListingStyle& style, platform::ScratchArea& scratch,
                         platform::ByteSink& body, Description& description);

// Both halves, the body into `description.body`; past `bodyLimit` bytes the
// outcome is TOO_LARGE and the body is dropped.
Description describe_file(const std::string& path, const ListingStyle& style,
                          platform::ScratchArea& scratch, size_t bodyLimit = SIZE_MAX);

// A description as bytes, for the way back from a helper process, and back.
// The body travels in its own buffer both ways: pass it in with std::move.
std::string encode_description(Description description);
bool decode_description(std::string bytes, Description& description);

}  // namespace naro::describe

#endif  // NARO_DESCRIBE_DESCRIBE_H_
