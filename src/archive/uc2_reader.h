// UC2 archives, through the first UC2 archiver on PATH, `uc` or else `uc2`.
#ifndef NARO_ARCHIVE_UC2_READER_H_
#define NARO_ARCHIVE_UC2_READER_H_

#include <string>

#include "archive/reader.h"

namespace naro::archive {

// The programs it may start, by the names they are found by on PATH.
inline constexpr const char* UC2_PROGRAMS[] = {"uc", "uc2"};

ReaderResult read_uc2(platform::InputFile& archive, const std::string& archivePath,
                      platform::ScratchArea& scratch);

// From what `uc2 -l -a -T` lists for the top-level members
// named FILE_ID.DIZ in any letter case, the name of the one that counts; false
// when none does (none there, a directory, too large, a listing it cannot
// read, or one that cannot tell which member is the last).
bool choose_uc2_member(const std::string& listing, std::string& name);
// What `uc2 -l -T -p` printed for those members (the newest
// of each name): the listing, then the members' bytes one after another. The
// description when the listing names one file alone, of at most
// DESCRIPTION_CAP bytes; false when there is none or the output cannot be
// read. `several` tells that there were more files than one, which this
// output cannot decide.
bool take_sole_uc2_member(const std::string& output, std::string& bytes, bool& several);

}  // namespace naro::archive

#endif  // NARO_ARCHIVE_UC2_READER_H_
