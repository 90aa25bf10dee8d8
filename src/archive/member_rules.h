// The rules of the member that every format shares. The member that counts is
// a regular file at the archive's top level whose name, as the archive stores
// it, is FILE_ID.DIZ without regard to letter case; of several, the last in
// the archive's order. One that is larger than DESCRIPTION_CAP, or whose data
// fail the archive's own check, is no description, and an earlier one does
// not stand in for it. Decoding stops at the cap, in-process and in the
// programs alike.
#ifndef NARO_ARCHIVE_MEMBER_RULES_H_
#define NARO_ARCHIVE_MEMBER_RULES_H_

#include <cstddef>

namespace naro::archive {

extern const char DESCRIPTION_NAME[];  // "FILE_ID.DIZ"

constexpr size_t DESCRIPTION_CAP = 1 << 20;

// True when `name` is FILE_ID.DIZ without regard to (ASCII) letter case. A
// name with a directory part, '/' or '\' anywhere, never is.
bool is_description_name(const char* name);

// What decoding one member in-process gave.
enum class DecodeStatus { DECODED, NO_MEMBER, DAMAGED, TOO_LARGE };

}  // namespace naro::archive

#endif  // NARO_ARCHIVE_MEMBER_RULES_H_
