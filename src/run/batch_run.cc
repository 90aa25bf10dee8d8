// The batch run: every regular file of the current directory becomes an entry
// of DIR.TXT, a header line with its name and date followed by its description
// body, with the tag line read once from the tag file beside the program.
#include <cstdio>
#include <vector>

#include "classify/file_kind.h"
#include "console/console.h"
#include "console/progress.h"
#include "platform/file_system.h"
#include "run/run_state.h"
#include "run/runs.h"

namespace {

const char LISTING_NAME[] = "DIR.TXT";
const char DESCRIPTION_NAME[] = "FILE_ID.DIZ";

// The listing never lists itself, nor the description the archivers leave.
std::vector<platform::DirectoryEntry> files_to_list() {
  std::vector<platform::DirectoryEntry> files = platform::list_regular_files();
  std::erase_if(files, [](const platform::DirectoryEntry& entry) {
    return entry.name == LISTING_NAME || entry.name == DESCRIPTION_NAME;
  });
  return files;
}

}  // namespace

std::string tag_file_path(const std::string& programPath) {
  size_t slash = programPath.rfind('/');
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t length = programPath.size();
  if (length >= nameStart + 4 && programPath[length - 4] == '.')
    return programPath.substr(0, length - 3) + "TAG";
  return programPath + ".TAG";
}

int read_tag_line(Console& console, const std::string& programPath) {
  const std::string path = tag_file_path(programPath);
  auto file = platform::InputFile::open(path);
  runState.tagLength = 0;
  runState.tagLine[0] = '\0';
  if (!file) {
    console.errf("Error: Could not open %s\n", path.c_str());
    return 1;
  }
  int stored = 0;
  int byte;
  while (stored < TAG_MAX && (byte = file->get_byte()) >= 0) {
    // Line breaks are skipped, so the lines of the tag file run on.
    if (byte == '\r' || byte == '\n') continue;
    runState.tagLine[stored++] = static_cast<char>(byte);
  }
  runState.tagLine[stored] = '\0';
  runState.tagLength = static_cast<uint8_t>(stored);
  console.outf("Using Tag line: '%s'\n", runState.tagLine);
  return 0;
}

std::string listing_header(const std::string& name, unsigned dosDate) {
  char date[16];
  std::snprintf(date, sizeof date, " P %02u%02u%02u\n", (dosDate >> 9) + 80,
                (dosDate >> 5) & 15, dosDate & 31);
  return name + date;
}

int scan_directory(Console& console, ByteSink& listing) {
  start_progress(console, platform::count_regular_files({LISTING_NAME, DESCRIPTION_NAME}));
  // The directory is read again for the scan: a file that turns up after the
  // count is listed too, and the bar then runs past its end.
  for (const platform::DirectoryEntry& entry : files_to_list()) {
    // Each finished entry reaches the disk before the next file is examined,
    // so a run that ends early keeps all of them.
    if (!listing.flush()) return 1;
    listing.write(listing_header(entry.name, entry.dosDate));
    process_file(console, listing, entry.name);
    advance_progress(console);
  }
  platform::remove_file(DESCRIPTION_NAME);
  return 0;
}

int run_batch(Console& console, const std::string& programPath) {
  read_tag_line(console, programPath);
  auto listing = platform::OutputFile::create(LISTING_NAME, false);
  if (!listing) {
    console.err("Error: Could not create DIR.TXT\n");
    return 1;
  }
  console.err("\nProcessing current working directory\n");
  int failed = scan_directory(console, *listing);
  if (!listing->close() || failed) {
    console.errf("Error: Could not write %s\n", LISTING_NAME);
    return 1;
  }
  console.set_background(COLOUR_BLACK);
  console.set_foreground(COLOUR_LIGHT_GREY);
  return 0;
}
