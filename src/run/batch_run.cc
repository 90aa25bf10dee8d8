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
const std::vector<std::string> NOT_LISTED = {LISTING_NAME, DESCRIPTION_NAME};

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

// One helper a core: they spend much of their time waiting for an archiver
// program or the disk. Up to sixteen, as each costs a fork, and no more than
// there are files.
unsigned helper_count(int files) {
  if (files < 2) return 0;
  unsigned cores = std::thread::hardware_concurrency();
  return std::min({cores == 0 ? 1u : cores, 16u, static_cast<unsigned>(files)});
}

// The file's turn for a file described ahead: what examining it at its turn
// would have shown and written.
void write_described(Console& console, ByteSink& listing, const Lookahead::Item& item) {
  const FileDescription& description = item.description;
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
  // A file that turns up after the count is listed too, and the bar then runs
  // past its end.
  platform::DirectoryScan directory(NOT_LISTED);
  start_progress(console, directory.counted());
  Lookahead lookahead(directory, helper_count(directory.counted()));
  activeLookahead = &lookahead;
  platform::set_exit_hook(stop_lookahead);
  int result = 0;
  for (;;) {
    // Each finished entry reaches the disk before the next file's turn, so a
    // run that ends early keeps all of them.
    if (!listing.flush()) {
      result = 1;
      break;
    }
    Lookahead::Item* item = lookahead.next();
    if (item == nullptr) break;
    const std::string& name = item->entry.name;
    listing.write(listing_header(name, item->entry.dosDate));
    if (item->unreadable) {
      console.errf("Error: Could not open file %s.\n", name.c_str());
      end_process(console, 1);
    }
    if (item->atItsTurn || item->description.deferred)
      process_file(console, listing, name);
    else
      write_described(console, listing, *item);
    // What is written is no longer needed.
    item->description = FileDescription();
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
