// ZIP archives, read in-process by naro's own reader, every method included:
// it starts no program.
#ifndef NARO_ARCHIVE_ZIP_READER_H_
#define NARO_ARCHIVE_ZIP_READER_H_

#include <string>

#include "archive/reader.h"

namespace naro::archive {

ReaderResult read_zip(platform::InputFile& archive, const std::string& archivePath,
                      platform::ScratchArea& scratch);

}  // namespace naro::archive

#endif  // NARO_ARCHIVE_ZIP_READER_H_
