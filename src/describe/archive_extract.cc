// The archive extractor. The reader of the kind's row hands the member back in
// memory; what becomes of it is the delivery's business: into the listing it
// is copied out into the entry, here or to a destination it becomes the
// output FILE_ID.DIZ as the archiver would have left it, except where the row
// copies it out with CR LF line ends.
#include "describe/body_writer.h"
#include "describe/extractors.h"
#include "describe/kind_table.h"
#include "platform/resources.h"

namespace naro::describe {

Extracted extract_archive(const KindRow& row, platform::InputFile& file, const std::string& path,
                          const ListingStyle& style, platform::ScratchArea& scratch,
                          platform::ByteSink& output, std::string& messages) {
  const archive::ReaderResult found = read_description(row.kind, file, path, scratch);
  if (found.status == archive::ArchiveStatus::OUT_OF_RESOURCES) {
    messages += platform::out_of_resources_message(found.resourceError);
    return Extracted::ENDS_RUN;
  }
  if (found.status == archive::ArchiveStatus::CANNOT_RUN && row.failureMessage != nullptr)
    messages += row.failureMessage;
  if (found.status != archive::ArchiveStatus::FOUND) {
    BodyWriter::no_description(output, style);
    // What an archiver leaves at a destination is the output even when it is
    // nothing.
    return style.to_destination() && row.leavesEmptyOutput ? Extracted::DESCRIPTION
                                                           : Extracted::NONE;
  }
  if (style.batch_mode() || (style.to_destination() && row.copiesOutToDestination))
    copy_description_text(output, found.bytes, style);
  else
    output.write(found.bytes);
  return Extracted::DESCRIPTION;
}

}  // namespace naro::describe
