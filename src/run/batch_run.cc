// The batch run: every regular file of the current directory becomes an entry
// of DIR.TXT, a header line with its name and date followed by its description
// body, with the tag line read once from the tag file beside the program.
#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "classify/file_kind.h"
#include "console/console.h"
#include "console/progress.h"
#include "extract/extractors.h"
#include "platform/file_system.h"
#include "run/lookahead.h"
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

namespace {

Lookahead* activeLookahead = nullptr;

// An early end of the run stops the helpers first, so that none is left in
// the middle of an archiver's scratch directory.
void stop_lookahead() {
  if (activeLookahead != nullptr) activeLookahead->stop();
}

// One helper a core, up to eight: more gained nothing on the machines
// measured.
unsigned helper_count() {
  unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : std::min(cores, 8u);
}

// The file's turn for a file described ahead: what examining it at its turn
// would have shown and written.
void write_described(Console& console, ByteSink& listing, const Lookahead::Item& item,
                     const FileDescription& description) {
  show_kind_tag(console, kind_tag(item.kind));
  if (!description.messages.empty()) {
    // An archiver that may draw on the screen has it saved and restored around
    // it, and its messages with it.
    const bool keepScreen = item.kind > KIND_TEXT && item.kind != KIND_UNKNOWN &&
                            archiver_keeps_screen(item.kind);
    if (keepScreen) {
      console.save_screen(runState.savedScreen);
      runState.savedCursorX = console.cursor_column();
      runState.savedCursorY = console.cursor_row();
    }
    console.err(description.messages);
    if (description.fatal) end_process(console, 1);
    if (keepScreen) {
      console.restore_screen(runState.savedScreen);
      console.move_cursor(runState.savedCursorX, runState.savedCursorY);
    }
  }
  listing.write(description.body);
}

}  // namespace

int scan_directory(Console& console, ByteSink& listing) {
  start_progress(console, platform::count_regular_files({LISTING_NAME, DESCRIPTION_NAME}));
  // The directory is read again for the scan: a file that turns up after the
  // count is listed too, and the bar then runs past its end.
  const std::vector<platform::DirectoryEntry> entries = files_to_list();
  Lookahead lookahead(entries, helper_count());
  activeLookahead = &lookahead;
  platform::set_exit_hook(stop_lookahead);
  int result = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    // Each finished entry reaches the disk before the next file is examined,
    // so a run that ends early keeps all of them.
    if (!listing.flush()) {
      result = 1;
      break;
    }
    listing.write(listing_header(entries[i].name, entries[i].dosDate));
    const Lookahead::Item& item = lookahead.take(i);
    const std::string& name = entries[i].name;
    if (item.unreadable) {
      console.errf("Error: Could not open file %s.\n", name.c_str());
      end_process(console, 1);
    }
    FileDescription& description = lookahead.description(i);
    if (item.atItsTurn || description.deferred)
      process_file(console, listing, name);
    else
      write_described(console, listing, item, description);
    // What is written is no longer needed.
    description = FileDescription();
    advance_progress(console);
  }
  lookahead.stop();
  platform::set_exit_hook(nullptr);
  activeLookahead = nullptr;
  if (result == 0) platform::remove_file(DESCRIPTION_NAME);
  return result;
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
