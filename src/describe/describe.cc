// The dispatch: by the kind's row, to the embedded marker scan, the text
// marker extraction, the archive extractor, or the annotation of an
// unsupported file. The file is opened once, here, and what
// is classified is what the extractor reads.
#include "describe/describe.h"

#include <cstring>

#include "describe/extractors.h"
#include "platform/file_system.h"
#include "platform/local_time.h"
#include "platform/resources.h"

namespace naro::describe {

namespace {

// A message that names the file: "Error: " and `what`, the path, a full stop.
void say_of_file(Description& description, const char* what, const std::string& path) {
  description.messages = std::string("Error: ") + what;
  description.nameAt = description.messages.size();
  description.nameLength = path.size();
  description.messages += path + ".\n";
}

// A read that failed after the file was opened: what was read short of the
// end is no description, and the run ends as for a file that cannot be
// opened.
bool end_if_read_failed(const platform::InputFile& file, const std::string& path,
                        Description& description) {
  if (!file.read_failed()) return false;
  description.outcome = Description::Outcome::UNREADABLE;
  say_of_file(description, "Could not read file ", path);
  description.body.clear();
  return true;
}

}  // namespace

bool ends_run(Description::Outcome outcome) {
  return outcome == Description::Outcome::UNREADABLE ||
         outcome == Description::Outcome::NO_MEMORY ||
         outcome == Description::Outcome::OUT_OF_RESOURCES;
}

FileKind detect_file_kind(platform::InputFile& file, const Settings& settings) {
  uint8_t probe[LONGEST_PROBE_SIZE];
  const size_t got = file.read_at(probe, probe_size(settings), 0);
  return classify_probe(probe, got, settings);
}

Classified open_and_classify(const std::string& path, const ListingStyle& style) {
  Classified classified;
  Description& description = classified.description;
  using Status = platform::InputFile::Status;
  // The batch run's files come from its directory listing, which has seen
  // they are regular: they are opened without a look by name first.
  platform::InputFile::Opened opened = style.batch_mode()
                                           ? platform::InputFile::open_listed(path.c_str())
                                           : platform::InputFile::open_regular(path);
  if (opened.status != Status::OPENED) {
    description.outcome = opened.status == Status::NOT_REGULAR ? Description::Outcome::LEFT_OUT
                                                               : Description::Outcome::UNREADABLE;
    if (opened.status == Status::OUT_OF_RESOURCES)
      description.messages = platform::out_of_resources_message(opened.error);
    else
      say_of_file(description, "Could not open file ", path);
    // The header line still carries the file's own date.
    if (style.batch_mode() && opened.modifiedKnown)
      description.dosDate = platform::dos_date_from_time(opened.modified);
    return classified;
  }
  classified.file = std::move(opened.file);
  platform::InputFile& file = *classified.file;
  // Only the listing prints a date; a local time costs the time zone's file.
  if (style.batch_mode()) description.dosDate = platform::dos_date_from_time(file.modified());
  description.kind = detect_file_kind(file, style.settings);
  if (end_if_read_failed(file, path, description)) return classified;
  description.keepsScreen = style.batch_mode() && kind_row(description.kind).keepsScreen;
  return classified;
}

void extract_description(platform::InputFile& file, const std::string& path,
                         const ListingStyle& style, platform::ScratchArea& scratch,
                         platform::ByteSink& body, Description& description) {
  const KindRow& row = kind_row(description.kind);
  Extracted found = Extracted::NONE;
  switch (row.extraction) {
    case Extraction::NONE:
      if (style.batch_mode()) body.write(" Unsupported File Type.\n");
      found = Extracted::DESCRIPTION;
      break;
    case Extraction::EMBEDDED:
      found = extract_embedded_description(file, body, *row.markers, style);
      break;
    case Extraction::TEXT:
      found = extract_text_description(file, body, style);
      break;
    case Extraction::ARCHIVE:
      found = extract_archive(row, file, path, style, scratch, body, description.messages);
      break;
  }
  if (end_if_read_failed(file, path, description)) return;
  if (found == Extracted::NO_MEMORY) {
    description.outcome = Description::Outcome::NO_MEMORY;
    description.messages += "Error: could not malloc memory.\n";
  }
  if (found == Extracted::ENDS_RUN) description.outcome = Description::Outcome::OUT_OF_RESOURCES;
  description.keepOutput = found == Extracted::DESCRIPTION;
}

Description describe_file(const std::string& path, const ListingStyle& style,
                          platform::ScratchArea& scratch, size_t bodyLimit) {
  Classified classified = open_and_classify(path, style);
  Description& description = classified.description;
  if (description.outcome != Description::Outcome::DESCRIBED) return description;
  platform::CappedSink body(description.body, bodyLimit);
  extract_description(*classified.file, path, style, scratch, body, description);
  if (body.over() && description.outcome == Description::Outcome::DESCRIBED) {
    description.outcome = Description::Outcome::TOO_LARGE;
    description.body.clear();
  }
  return description;
}

namespace {

// Layout: body, messages, then outcome, kind, flags, date (2) and body length
// (8). The fixed fields go last so that the body is sent and taken back in
// the buffer it was written in, never copied: a body may be a megabyte.
constexpr size_t TRAILER = 13;
constexpr uint8_t KEEP_OUTPUT = 1;
constexpr uint8_t KEEPS_SCREEN = 2;

}  // namespace

std::string encode_description(Description description) {
  std::string bytes;
  bytes.swap(description.body);
  const uint64_t length = bytes.size();
  bytes += description.messages;
  char trailer[TRAILER];
  trailer[0] = static_cast<char>(description.outcome);
  trailer[1] = static_cast<char>(description.kind);
  trailer[2] = static_cast<char>((description.keepOutput ? KEEP_OUTPUT : 0) |
                                 (description.keepsScreen ? KEEPS_SCREEN : 0));
  std::memcpy(&trailer[3], &description.dosDate, 2);
  std::memcpy(&trailer[5], &length, 8);
  bytes.append(trailer, TRAILER);
  return bytes;
}

bool decode_description(std::string bytes, Description& description) {
  if (bytes.size() < TRAILER) return false;
  const size_t end = bytes.size() - TRAILER;
  const char* trailer = bytes.data() + end;
  const uint8_t outcome = static_cast<uint8_t>(trailer[0]);
  const uint8_t kind = static_cast<uint8_t>(trailer[1]);
  uint64_t length;
  std::memcpy(&length, &trailer[5], 8);
  if (outcome > static_cast<uint8_t>(Description::Outcome::OUT_OF_RESOURCES) ||
      !is_file_kind(kind) || length > end)
    return false;
  description.outcome = static_cast<Description::Outcome>(outcome);
  description.kind = static_cast<FileKind>(kind);
  description.keepOutput = (trailer[2] & KEEP_OUTPUT) != 0;
  description.keepsScreen = (trailer[2] & KEEPS_SCREEN) != 0;
  std::memcpy(&description.dosDate, &trailer[3], 2);
  const size_t bodyLength = static_cast<size_t>(length);
  description.messages.assign(bytes, bodyLength, end - bodyLength);
  bytes.resize(bodyLength);
  // The body's old buffer goes with `bytes`.
  description.body.swap(bytes);
  return true;
}

}  // namespace naro::describe
