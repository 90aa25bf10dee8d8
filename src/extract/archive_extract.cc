// The four archive extractors. They share one routine and differ only in the
// rows of ARCHIVERS. Every archiver hands its FILE_ID.DIZ back in memory; what
// becomes of it is the mode's business: in batch mode it is copied out into
// the listing entry, in single-file mode it becomes the output FILE_ID.DIZ as
// the archiver would have left it there, except that the LHA extractor with a
// destination copies it out with CR LF line ends.
#include "extract/body_writer.h"
#include "extract/extractors.h"
#include "platform/archive.h"

namespace {

struct Archiver {
  platform::ArchiveFormat format;
  // Null for ARJ, which naro reads itself: there is no program to call.
  const char* failureMessage;
  // With a destination, single-file mode copies the description out rather
  // than moving the archiver's file there.
  bool copiesOutToDestination;
  // With a destination, an archive without a description leaves the output
  // file empty rather than removing it.
  bool leavesEmptyOutput;
  bool savesScreen;
};

const Archiver ARCHIVERS[] = {
    {platform::ArchiveFormat::ZIP, "Error: Unable to call PKUNZip.\n", false, true, false},
    {platform::ArchiveFormat::ARJ, nullptr, false, false, false},
    {platform::ArchiveFormat::UC2, "Error: Unable to call UC2.\n", false, true, true},
    {platform::ArchiveFormat::LHA, "Error: Unable to call LHA.\n", true, true, true},
};

const Archiver& archiver_for(platform::ArchiveFormat format) {
  for (const Archiver& archiver : ARCHIVERS)
    if (archiver.format == format) return archiver;
  return ARCHIVERS[0];
}

}  // namespace

bool archiver_keeps_screen(platform::ArchiveFormat format) {
  return archiver_for(format).savesScreen;
}

bool archive_leaves_empty_output(platform::ArchiveFormat format, bool haveDestPath) {
  return haveDestPath && archiver_for(format).leavesEmptyOutput;
}

Extracted extract_archive(platform::ArchiveFormat format, platform::InputFile& file,
                          const std::string& path, const ListingStyle& style, bool haveDestPath,
                          platform::ScratchArea& scratch, ByteSink& output,
                          std::string& messages) {
  const Archiver& archiver = archiver_for(format);
  std::string description;
  platform::ArchiveStatus status =
      platform::read_description(format, file, path, scratch, description);
  if (status == platform::ArchiveStatus::CANNOT_RUN && archiver.failureMessage != nullptr)
    messages += archiver.failureMessage;
  if (status != platform::ArchiveStatus::FOUND) {
    BodyWriter::no_description(output, style);
    return Extracted::NONE;
  }
  if (style.batchMode || (haveDestPath && archiver.copiesOutToDestination))
    copy_description_text(output, description, style);
  else
    output.write(description);
  return Extracted::DESCRIPTION;
}
