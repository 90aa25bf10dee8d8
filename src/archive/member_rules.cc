// The member name test.
#include "archive/member_rules.h"

namespace naro::archive {

// Must stay in capitals: only the tested name is raised to upper case, so a small letter here
// would never match.
const char DESCRIPTION_NAME[] = "FILE_ID.DIZ";

namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool is_description_name(const char* name) {
  const char* expected = DESCRIPTION_NAME;
  for (; *name != '\0' && *expected != '\0'; ++name, ++expected) {
    if (ascii_upper(*name) != *expected) return false;
  }
  // Both must end together: "FILE_ID.DI" and "FILE_ID.DIZ2" pass the loop but fail here.
  return *name == '\0' && *expected == '\0';
}

}  // namespace naro::archive
