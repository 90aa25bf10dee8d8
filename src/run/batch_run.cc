// The batch run: every regular file of the current directory becomes an entry
// of DIR.TXT, a header line with its name and date followed by its description
// body, with the tag line read once from the tag file beside the program.
//
// Helper processes describe the files ahead of their turn (the look-ahead);
// each file is then presented at its turn, in directory order, exactly as if
// it had been described there and then.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "classify/describe.h"
#include "console/console.h"
#include "console/progress.h"
#include "platform/file_system.h"
#include "platform/interrupts.h"
#include "platform/scratch.h"
#include "platform/worker_pool.h"
#include "run/lookahead.h"
#include "run/present.h"
#include "run/run_end.h"
#include "run/runs.h"

namespace {

const char LISTING_NAME[] = "DIR.TXT";
const char DESCRIPTION_NAME[] = "FILE_ID.DIZ";

}  // namespace

std::string listing_header(const std::string& name, unsigned dosDate) {
  char date[16];
  std::snprintf(date, sizeof date, " P %02u%02u%02u\n", (dosDate >> 9) + 80,
                (dosDate >> 5) & 15, dosDate & 31);
  return name + date;
}

// One helper a CPU the process may run on: they spend much of their time
// waiting for an archiver program or the disk. Up to sixteen, as each costs a
// fork, and no more than there are files. With one CPU the run's own process
// does it all: a helper would only take turns with it.
unsigned helper_count(size_t files, unsigned cpus) {
  if (files < 2 || cpus < 2) return 0;
  return static_cast<unsigned>(std::min<size_t>({cpus, 16, files}));
}

namespace {

// Writes every entry; false when the listing could not be written. An early
// end (an unreadable file, an interrupt) ends the run with RunEnded.
bool scan_directory(Console& console, platform::OutputFile& listing, const ListingStyle& style) {
  const platform::DirectoryListing directory({LISTING_NAME, DESCRIPTION_NAME});
  ProgressLine progress(console);
  progress.start(directory.size());

  platform::ScratchArea scratch;
  auto describe = [&](size_t file) {
    return encode_description(describe_file(directory.name(file), style, false, scratch));
  };
  std::unique_ptr<platform::ProcessPool> pool;
  if (unsigned helpers = helper_count(directory.size(), platform::usable_cpus())) {
    // The helpers share nothing unwritten with this process.
    listing.flush();
    console.flush();
    // A helper's scratch directory is its own; it removes it when it ends.
    pool = std::make_unique<platform::ProcessPool>(
        helpers, [&](uint64_t file) { return describe(static_cast<size_t>(file)); },
        [&] { scratch.release(); });
  }
  // Before the scan waits, what is written reaches the disk: a run that ends
  // early, however it ends, keeps every finished entry. A wait that goes on
  // (an archiver at work) has the screen show the progress line as it
  // stands, however many frames it skipped.
  bool writeFailed = false;
  Lookahead lookahead(
      directory.size(), pool.get(), describe,
      [&] { writeFailed = writeFailed || !listing.flush(); }, [&] { console.flush(); });

  std::string result;
  Description description;
  for (size_t file = 0; file < directory.size(); ++file) {
    const bool gotOne = lookahead.next(result);
    // An archiver stopped by an interrupt gave no true description: the
    // interrupt is seen before anything of it is shown.
    end_if_interrupted();
    if (writeFailed) return false;
    if (!gotOne) break;
    // A result that makes no sense is not taken: the file is described here.
    if (!decode_description(result, description)) {
      description = describe_file(directory.name(file), style, false, scratch);
      end_if_interrupted();
    }
    if (description.outcome == Description::Outcome::LEFT_OUT) {
      progress.advance_without_tag();
      continue;
    }
    listing.write(listing_header(directory.name(file), description.dosDate));
    if (present_description(console, description, listing, true) == Presented::ENDS_RUN)
      throw RunEnded{1, 0};
    progress.advance();
  }
  end_if_interrupted();
  if (pool) pool->stop();
  if (writeFailed || !listing.flush()) return false;
  platform::remove_file(DESCRIPTION_NAME);
  return true;
}

}  // namespace

int run_batch(Console& console, const std::string& programPath) {
  ListingStyle style;
  style.batchMode = true;
  read_tag_line(console, programPath, style);
  platform::OutputFile::Created created = platform::OutputFile::create(LISTING_NAME, true);
  if (created.status == platform::OutputFile::Status::LOCKED) {
    console.err("Error: DIR.TXT is locked by another run\n");
    return 1;
  }
  if (!created.file) {
    console.err("Error: Could not create DIR.TXT\n");
    return 1;
  }
  console.err("\nProcessing current working directory\n");
  const bool written = scan_directory(console, *created.file, style);
  if (!created.file->close() || !written) {
    console.errf("Error: Could not write %s\n", LISTING_NAME);
    return 1;
  }
  console.set_background(COLOUR_BLACK);
  console.set_foreground(COLOUR_LIGHT_GREY);
  return 0;
}
