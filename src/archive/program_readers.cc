// What the readers share: the member name test, and the list of the
// programs they may start (only UC2 archives go to one: uc2_reader.cc).
#include "archive/readers.h"

namespace formats {

const char DESCRIPTION_NAME[] = "FILE_ID.DIZ";

namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool is_description_name(const char* name) {
  const char* expected = DESCRIPTION_NAME;
  for (; *name != '\0' && *expected != '\0'; ++name, ++expected) {
    if (ascii_upper(*name) != *expected) return false;
  }
  return *name == '\0' && *expected == '\0';
}

std::vector<std::string> archiver_programs() { return {"uc", "uc2"}; }

}  // namespace formats
