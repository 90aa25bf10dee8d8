// ZIP archives, read in-process.
#ifndef NARO_ARCHIVE_ZIP_READER_H_
#define NARO_ARCHIVE_ZIP_READER_H_

#include <string>

#include "archive/reader.h"

namespace naro::archive {

// The programs it may start, by the names they are found by on PATH.
inline constexpr const char* ZIP_PROGRAMS[] = {"unzip"};

// In-process with libarchive; the oldest methods through unzip.
ReaderResult read_zip(platform::InputFile& archive, const std::string& archivePath,
                      platform::ScratchArea& scratch);

// Info-ZIP unzip prints the member of that exact name.
ReaderResult print_with_unzip(platform::InputFile& archive, const std::string& archivePath,
                              platform::ScratchArea& scratch, const std::string& memberName);

}  // namespace naro::archive

#endif  // NARO_ARCHIVE_ZIP_READER_H_
