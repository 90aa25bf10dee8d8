// Helper processes describe the files ahead of their turn (the look-ahead);
// each file is then presented at its turn, in directory order, exactly as if
// it had been described there and then. A file the run describes itself has
// its body streamed straight into the listing.
#include "run/batch_run.h"
#include "platform/local_time.h"
#include "platform/this_process.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "console/console.h"
#include "console/progress.h"
#include "describe/describe.h"
#include "platform/file_system.h"
#include "platform/program_keeper.h"
#include "platform/resources.h"
#include "platform/scratch.h"
#include "platform/worker_pool.h"
#include "run/confined_run.h"
#include "run/lookahead.h"
#include "run/present.h"
#include "run/run_end.h"
#include "run/tag_line.h"
#include "run/waiting_tag.h"

namespace naro::run {

using console::COLOUR_BLACK;
using console::COLOUR_LIGHT_GREY;
using console::Console;
using console::ProgressLine;
using describe::Delivery;
using describe::describe_file;
using describe::Description;
using describe::encode_description;
using describe::extract_description;
using describe::HELPER_BODY_LIMIT;
using describe::HELPER_RESULT_LIMIT;
using describe::ListingStyle;
using describe::open_and_classify;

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

// The listing as it is written: a failed write or close ends the run, with
// the message that names it, once the entries so far are out.
class Listing {
 public:
  Listing(Console& console, platform::OutputFile& file) : console_(console), file_(file) {}
  platform::OutputFile& file() { return file_; }
  void flush() {
    if (!file_.flush()) failed();
  }
  void close() {
    if (!file_.close()) failed();
  }

 private:
  [[noreturn]] void failed() {
    console_.errf("Error: Could not write %s\n", LISTING_NAME);
    throw RunEnded{1, 0};
  }
  Console& console_;
  platform::OutputFile& file_;
};

// The body of a file the run describes itself. It is held until the file is
// done, so that an interrupt seen then leaves nothing of it in the listing;
// past HELPER_BODY_LIMIT it goes on into the listing as it comes, and memory
// stays bounded however large the description.
class HeldBody : public platform::ByteSink {
 public:
  explicit HeldBody(platform::OutputFile& listing) : listing_(listing) {}
  void write(const void* data, size_t size) override {
    if (!streaming_ && size <= HELPER_BODY_LIMIT - held_.size()) {
      held_.append(static_cast<const char*>(data), size);
      return;
    }
    if (!streaming_) {
      listing_.write(held_);
      std::string().swap(held_);
      streaming_ = true;
    }
    listing_.write(data, size);
  }
  using platform::ByteSink::write;
  // The body is done: what is held goes into the listing.
  void finish() {
    listing_.write(held_);
    held_.clear();
  }

 private:
  platform::OutputFile& listing_;
  std::string held_;
  bool streaming_ = false;
};

// A file at its turn that the run describes itself: the header and the tag,
// the body, then the messages.
void describe_here(Console& console, ProgressLine& progress, platform::OutputFile& listing,
                   const char* name, const ListingStyle& style, platform::ScratchArea& scratch,
                   WaitingTag& waiting) {
  describe::Classified classified = open_and_classify(name, style);
  Description& description = classified.description;
  std::unique_ptr<platform::InputFile>& file = classified.file;
  waiting.settle(description);
  if (description.outcome == Description::Outcome::LEFT_OUT) {
    progress.advance_without_tag();
    return;
  }
  listing.write(listing_header(name, description.dosDate));
  present_start(console, &progress, description);
  HeldBody body(listing);
  extract_description(*file, name, style, scratch, body, description);
  file.reset();
  // An archiver stopped by an interrupt gave no true description.
  end_if_interrupted();
  // A read that failed leaves the entry its header line alone.
  if (description.outcome != Description::Outcome::UNREADABLE) body.finish();
  present_end(console, description);
  progress.advance();
}

// A helper's description at its turn.
void present_from_helper(Console& console, ProgressLine& progress, platform::OutputFile& listing,
                         const char* name, const Description& description) {
  if (description.outcome == Description::Outcome::LEFT_OUT) {
    progress.advance_without_tag();
    return;
  }
  listing.write(listing_header(name, description.dosDate));
  present_description(console, &progress, description, listing);
  progress.advance();
}

// The listing, emptied once the helpers are at work: emptying a listing that
// is there already (a run before this one wrote it) frees its blocks, which
// takes the file system a millisecond, and the first helper would wait for
// it. However the run ends before then, the listing is emptied as if it had
// been emptied first.
class ListingToEmpty {
 public:
  explicit ListingToEmpty(platform::OutputFile& file) : file_(file) {}
  ~ListingToEmpty() {
    if (!done_) file_.empty();
  }
  ListingToEmpty(const ListingToEmpty&) = delete;
  ListingToEmpty& operator=(const ListingToEmpty&) = delete;
  // False when it could not be emptied.
  bool empty() {
    done_ = true;
    return file_.empty();
  }

 private:
  platform::OutputFile& file_;
  bool done_ = false;
};

// Writes every entry. An early end (an unreadable file, an interrupt, a
// failed write) ends the run with RunEnded.
void scan_directory(Console& console, const platform::DirectoryListing& directory,
                    Listing& listing, const ListingStyle& style) {
  ListingToEmpty toEmpty(listing.file());
  // The run's scratch directory holds a directory of each process's own (the
  // run's and each helper's), where its archivers' scratch directories are
  // made.
  platform::ScratchArea runScratch;
  platform::ScratchArea own(runScratch.path());
  platform::ScratchArea scratch(own);
  const platform::Confinement confinement =
      area_confinement({"."}, directory.link_targets(), style.settings);
  // DIR.TXT is open; ./FILE_ID.DIZ is removed at the end. Every entry has
  // a date.
  platform::load_time_zone();
  confine_run(confinement, runScratch.path(), ".", true);
  scratch.confine_programs(confinement);
  std::unique_ptr<platform::ProcessPool> pool;
  if (unsigned helpers = helper_count(directory.size(), platform::usable_cpus())) {
    // The helpers share nothing unwritten with this process.
    listing.flush();
    console.flush();
    // A helper's directory is its own; it removes it when it ends.
    pool = std::make_unique<platform::ProcessPool>(
        helpers,
        [&](uint64_t file) {
          std::string result = encode_description(describe_file(
              directory.name(static_cast<size_t>(file)), style, scratch, HELPER_BODY_LIMIT));
          if (result.size() <= HELPER_RESULT_LIMIT) return result;
          Description tooLarge;
          tooLarge.outcome = Description::Outcome::TOO_LARGE;
          return encode_description(tooLarge);
        },
        [&] {
          scratch.release();
          own.release();
          runScratch.release_if_orphaned();
        },
        [&] { confine_helper(confinement, own.path()); },
        scratch.program_time_limit() + platform::ProcessPool::ANSWER_MARGIN_MS,
        HELPER_RESULT_LIMIT);
  }
  helpers_started();
  // Before the scan waits, what is written reaches the disk: a run that ends
  // early, however it ends, keeps every finished entry. A wait that goes on
  // (an archiver at work) has the screen show the progress line as it
  // stands, however many frames it skipped, with the tag of the file waited
  // on rather than the one before. A write that fails is seen at the file's
  // turn, not in the middle of a wait.
  ProgressLine progress(console);
  bool writeFailed = false;
  size_t file = 0;
  WaitingTag waiting(console, progress, style.settings);
  Lookahead lookahead(
      directory.size(), pool.get(), [&] { writeFailed = writeFailed || !listing.file().flush(); },
      [&] {
        waiting.show(directory.name(file));
        console.flush();
      });
  // The helpers set to work first, then the rest of this process's own
  // start.
  lookahead.start();
  if (!toEmpty.empty()) {
    listing.file().discard();
    console.err("Error: Could not create DIR.TXT\n");
    throw RunEnded{1, 0};
  }
  progress.start(directory.size());
  filter_batch_run();

  for (; file < directory.size(); ++file) {
    // A fresh one each time: a large body is freed once it is written.
    Description description;
    const Lookahead::Turn turn = lookahead.next(description);
    // An archiver stopped by an interrupt gave no true description: the
    // interrupt is seen before anything of it is shown.
    end_if_interrupted();
    if (writeFailed) listing.flush();
    if (turn == Lookahead::Turn::END) break;
    if (turn == Lookahead::Turn::HERE) {
      describe_here(console, progress, listing.file(), directory.name(file), style, scratch,
                    waiting);
      continue;
    }
    waiting.settle(description);
    present_from_helper(console, progress, listing.file(), directory.name(file), description);
  }
  end_if_interrupted();
  // No program starts after the last file: the keepers end beside the
  // helpers.
  platform::end_keepers();
  if (pool) pool->stop();
  listing.flush();
  platform::remove_file(DESCRIPTION_NAME);
}

}  // namespace

int run_batch(Console& console, const std::string& programPath,
              const describe::Settings& settings) {
  ListingStyle style;
  style.settings = settings;
  style.delivery = Delivery::INTO_LISTING;
  read_tag_line(console, programPath, style);
  // The listing is locked before anything else is done to it, so that a
  // second run leaves it alone; it is emptied only once the directory has
  // been read whole (by scan_directory, once its helpers are started).
  platform::OutputFile::Created created = platform::OutputFile::open_locked(LISTING_NAME);
  if (created.status == platform::OutputFile::Status::LOCKED) {
    console.err("Error: DIR.TXT is locked by another run\n");
    throw RunEnded{1, 0};
  }
  if (created.status == platform::OutputFile::Status::OUT_OF_RESOURCES) {
    console.err(platform::out_of_resources_message(created.error));
    throw RunEnded{1, 0};
  }
  if (!created.file) {
    console.err("Error: Could not create DIR.TXT\n");
    throw RunEnded{1, 0};
  }
  console.err("\nProcessing current working directory\n");
  const platform::DirectoryListing directory({LISTING_NAME, DESCRIPTION_NAME});
  if (!directory.read()) {
    created.file->discard();
    console.err("Error: Could not read the current directory.\n");
    throw RunEnded{1, 0};
  }
  Listing listing(console, *created.file);
  scan_directory(console, directory, listing, style);
  listing.close();
  console.set_background(COLOUR_BLACK);
  console.set_foreground(COLOUR_LIGHT_GREY);
  return 0;
}

}  // namespace naro::run
