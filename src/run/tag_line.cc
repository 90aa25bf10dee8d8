/*
 * Turns the program's path into the tag file's path and loads the tag into the listing style,
 * which is cleared first so that a failed open leaves no earlier tag.
 */
#include "run/tag_line.h"

#include "console/console.h"
#include "platform/file_system.h"

namespace naro::run {

using console::Console;
using describe::ListingStyle;
using describe::TAG_MAX;

std::string tag_file_path(const std::string& programPath) {
  size_t slash = programPath.rfind('/');
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t length = programPath.size();
  // The bound keeps the index from wrapping on short paths and the dot inside the file name: in
  // "/o.a/b" the fourth character from the end is a directory's dot.
  if (length >= nameStart + 4 && programPath[length - 4] == '.')
    return programPath.substr(0, length - 3) + "TAG";
  return programPath + ".TAG";
}

void read_tag_line(Console& console, const std::string& programPath, ListingStyle& style) {
  const std::string path = tag_file_path(programPath);
  style.tagLine.clear();
  style.hasTagLine = false;
  platform::InputFile::Opened opened = platform::InputFile::open_regular(path);
  if (opened.status != platform::InputFile::Status::OPENED) {
    console.errf("Error: Could not open %s\n", path.c_str());
    return;
  }
  std::string stored;
  int byte;
  while (stored.size() < static_cast<size_t>(TAG_MAX) && (byte = opened.file->get_byte()) >= 0) {
    if (byte == '\r' || byte == '\n') continue;
    stored += static_cast<char>(byte);
  }
  // Decided before the cut below, so a file starting with a zero byte counts as having a tag, an
  // empty one.
  style.hasTagLine = !stored.empty();
  // The tag is a C string: a zero byte read from the tag file ends it.
  style.tagLine = stored.substr(0, stored.find('\0'));
  console.outf("Using Tag line: '%s'\n", style.tagLine.c_str());
}

}  // namespace naro::run
