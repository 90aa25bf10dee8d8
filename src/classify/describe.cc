// The dispatch: by kind, to the embedded marker scan (DMS archives and
// executables), the text marker extraction, an archiver, or the annotation of
// an unsupported file. The file is opened once, here, and what is classified
// is what the extractor reads.
#include "classify/describe.h"

#include <cstdio>
#include <cstring>

#include "extract/extractors.h"
#include "platform/file_system.h"

namespace {

std::string could_not_open(const std::string& path) {
  return "Error: Could not open file " + path + ".\n";
}

// The last return takes whatever is neither of the first two, so the answer holds only for the
// three kinds that describe_file sends here.
EmbeddedKind embedded_kind(FileKind kind) {
  if (kind == KIND_DMS) return EmbeddedKind::DMS;
  if (kind == KIND_AMIGA_EXE) return EmbeddedKind::AMIGA_EXE;
  return EmbeddedKind::DOS_EXE;
}

// ZIP is answered by the default branch, so a new archive kind needs its own case here as well as
// in the switch of describe_file, or it would be unpacked as a ZIP.
platform::ArchiveFormat archive_format(FileKind kind) {
  switch (kind) {
    case KIND_ARJ: return platform::ArchiveFormat::ARJ;
    case KIND_UC2: return platform::ArchiveFormat::UC2;
    case KIND_LHA: return platform::ArchiveFormat::LHA;
    default: return platform::ArchiveFormat::ZIP;
  }
}

}  // namespace

// A file shorter than the probe leaves the rest of the array unset, so the count that was read
// goes along and bounds what is looked at. An empty file gives 0 bytes and comes out as text.
FileKind detect_file_kind(platform::InputFile& file) {
  uint8_t probe[HEADER_PROBE_SIZE];
  size_t got = file.read_at(probe, sizeof probe, 0);
  return classify_probe(probe, got);
}

Description describe_file(const std::string& path, const ListingStyle& style, bool haveDestPath,
                          platform::ScratchArea& scratch) {
  Description description;
  platform::InputFile::Opened opened = platform::InputFile::open_regular(path);
  // Both failures carry the same message and endsRun, and the kind stays KIND_UNKNOWN; only the
  // outcome tells a file to be left out from one that ends the run.
  if (opened.status != platform::InputFile::Status::OPENED) {
    description.outcome = opened.status == platform::InputFile::Status::NOT_REGULAR
                              ? Description::Outcome::LEFT_OUT
                              : Description::Outcome::UNREADABLE;
    description.messages = could_not_open(path);
    description.endsRun = true;
    return description;
  }
  platform::InputFile& file = *opened.file;
  // Only the listing prints a date; a local time costs the time zone's file.
  if (style.batchMode) description.dosDate = platform::dos_date_from_time(file.modified());
  const FileKind kind = detect_file_kind(file);
  description.kind = kind;
  StringSink body;
  // An extractor's result has to replace this for the output to be kept: keepOutput below is true
  // for DESCRIPTION alone.
  Extracted found = Extracted::NONE;
  switch (kind) {
    case KIND_UNKNOWN:
      if (style.batchMode) body.write(" Unsupported File Type.\n");
      // Counts as a description even in single-file mode, where nothing was written: the body is
      // then empty and keepOutput still true.
      found = Extracted::DESCRIPTION;
      break;
    case KIND_DMS:
    case KIND_AMIGA_EXE:
    case KIND_DOS_EXE:
      found = extract_embedded_description(file, body, embedded_kind(kind), style);
      break;
    case KIND_TEXT:
      found = extract_text_description(file, body, style);
      break;
    case KIND_ARJ:
    case KIND_ZIP:
    case KIND_UC2:
    case KIND_LHA: {
      const platform::ArchiveFormat format = archive_format(kind);
      found = extract_archive(format, file, path, style, haveDestPath, scratch, body,
                              description.messages);
      // What an archiver leaves is the output even when it is nothing.
      if (found == Extracted::NONE && archive_leaves_empty_output(format, haveDestPath))
        found = Extracted::DESCRIPTION;
      break;
    }
  }
  // Appended, not assigned, because extract_archive may already have put messages of its own
  // there.
  if (found == Extracted::NO_MEMORY) {
    description.messages += "Error: could not malloc memory.\n";
    description.endsRun = true;
  }
  if (found == Extracted::ENDS_RUN) description.endsRun = true;
  description.keepOutput = found == Extracted::DESCRIPTION;
  // Hands the collected text over without copying it, also when the extraction failed.
  description.body.swap(body.bytes);
  return description;
}

namespace {

// Layout: outcome, kind, flags, date (2), body length (4), body, messages.
constexpr size_t HEAD = 9;
// Single bits of the flags byte, so they combine: a description with both set stores 3.
constexpr uint8_t ENDS_RUN = 1;
constexpr uint8_t KEEP_OUTPUT = 2;

}  // namespace

// The date and the length are copied in the machine's own byte order, so the bytes suit only a
// reader of the same order. Messages need no length, as they run to the end: a body of 5 bytes and
// messages of 3 make 17 bytes, with the body at 9 and the messages at 14.
std::string encode_description(const Description& description) {
  std::string bytes(HEAD, '\0');
  bytes[0] = static_cast<char>(description.outcome);
  bytes[1] = static_cast<char>(description.kind);
  bytes[2] = static_cast<char>((description.endsRun ? ENDS_RUN : 0) |
                               (description.keepOutput ? KEEP_OUTPUT : 0));
  std::memcpy(&bytes[3], &description.dosDate, 2);
  const uint32_t length = static_cast<uint32_t>(description.body.size());
  std::memcpy(&bytes[5], &length, 4);
  bytes.reserve(HEAD + description.body.size() + description.messages.size());
  bytes += description.body;
  bytes += description.messages;
  return bytes;
}

// Everything is checked before the first field is assigned, so on false the description is as the
// caller left it.
bool decode_description(std::string_view bytes, Description& description) {
  if (bytes.size() < HEAD) return false;
  const uint8_t outcome = static_cast<uint8_t>(bytes[0]);
  const uint8_t kind = static_cast<uint8_t>(bytes[1]);
  uint32_t length;
  std::memcpy(&length, &bytes[5], 4);
  // The size check above keeps the subtraction from wrapping below zero. Outcome and kind must lie
  // within their enums before they are cast: a kind of 0 or 10 is refused.
  if (outcome > static_cast<uint8_t>(Description::Outcome::UNREADABLE) || kind < KIND_DMS ||
      kind > KIND_UNKNOWN || length > bytes.size() - HEAD)
    return false;
  description.outcome = static_cast<Description::Outcome>(outcome);
  description.kind = static_cast<FileKind>(kind);
  description.endsRun = (bytes[2] & ENDS_RUN) != 0;
  description.keepOutput = (bytes[2] & KEEP_OUTPUT) != 0;
  std::memcpy(&description.dosDate, &bytes[3], 2);
  description.body.assign(bytes.substr(HEAD, length));
  // With no messages this starts exactly at the end of the bytes, which substr allows, and gives
  // an empty string.
  description.messages.assign(bytes.substr(HEAD + length));
  return true;
}
