// The tag line, read once from the tag file beside the program: its first
// TAG_MAX characters other than CR and LF, so the lines of the file run on.
#ifndef NARO_RUN_TAG_LINE_H_
#define NARO_RUN_TAG_LINE_H_

#include <string>

#include "describe/listing_style.h"

namespace naro::console {
class Console;
}  // namespace naro::console

namespace naro::run {

// The tag file's path for a program path: a file name ending in a dot and
// three characters gets those three replaced by "TAG", any other gets ".TAG".
std::string tag_file_path(const std::string& programPath);

// Reads the tag line into `style`. Without a tag file it says so on standard
// error and leaves the style without a tag: the run goes on.
void read_tag_line(console::Console& console, const std::string& programPath,
                   describe::ListingStyle& style);

}  // namespace naro::run

#endif  // NARO_RUN_TAG_LINE_H_
