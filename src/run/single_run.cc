#include "run/single_run.h"

#include <memory>

#include "console/console.h"
#include "describe/describe.h"
#include "platform/file_system.h"
#include "platform/interrupts.h"
#include "platform/resources.h"
#include "platform/scratch.h"
#include "run/command_line.h"
#include "run/confined_run.h"
#include "run/present.h"
#include "run/run_end.h"

namespace naro::run {

using console::COLOUR_BLACK;
using console::COLOUR_LIGHT_GREY;
using console::Console;
using describe::Delivery;
using describe::Description;
using describe::extract_description;
using describe::ListingStyle;
using describe::open_and_classify;

namespace {

// The output FILE_ID.DIZ, removed again unless the run keeps it: a file
// without a description, and an interrupted run, leave none.
class SingleOutput {
 public:
  SingleOutput(Console& console, std::string path, platform::OutputFile& file)
      : console_(console), path_(std::move(path)), file_(file) {}
  platform::OutputFile& file() { return file_; }
  void remove() {
    file_.close();
    platform::remove_file(path_);
  }
  void end_if_interrupted() {
    if (platform::caught_signal() == 0) return;
    remove();
    run::end_if_interrupted();
  }
  void close() {
    if (file_.close()) return;
    console_.errf("Error: Could not write %s\n", path_.c_str());
    throw RunEnded{1, 0};
  }

 private:
  Console& console_;
  std::string path_;
  platform::OutputFile& file_;
};

}  // namespace

int run_single_file(Console& console, const CommandLine& line) {
  const std::string outputPath = output_path(line);
  // Emptying the output would destroy the input before it is read.
  if (platform::same_file(line.fileName, outputPath)) {
    console.errf("Error: Input file %s is also the output file.\n", line.fileName.c_str());
    throw RunEnded{1, 0};
  }
  platform::OutputFile::Created created = platform::OutputFile::create(outputPath);
  if (created.status == platform::OutputFile::Status::OUT_OF_RESOURCES) {
    console.err(platform::out_of_resources_message(created.error));
    throw RunEnded{1, 0};
  }
  if (!created.file) {
    console.err("Error: Could not create FILE_ID.DIZ \n");
    throw RunEnded{1, 0};
  }
  SingleOutput output(console, outputPath, *created.file);
  // The archivers' scratch directory is made in the run's, so that one that
  // will not empty can be given up for a fresh one.
  platform::ScratchArea runScratch;
  platform::ScratchArea scratch(runScratch);
  // The input as it is now: a link changed later leads nowhere new.
  const platform::FileHandle input(line.fileName);
  {
    // The output is open; it is removed when there is no description.
    const platform::Confinement area = area_confinement({}, {input.descriptor()});
    const size_t slash = outputPath.find_last_of('/');
    confine_run(area, runScratch.path(),
                slash == std::string::npos ? "." : outputPath.substr(0, slash + 1));
    scratch.confine_programs(area);
  }
  console.errf("\nProcessing: %s ", line.fileName.c_str());
  ListingStyle style;
  style.delivery = line.destPath.empty() ? Delivery::HERE : Delivery::TO_DESTINATION;
  describe::Classified classified = open_and_classify(line.fileName, style);
  Description& description = classified.description;
  std::unique_ptr<platform::InputFile>& file = classified.file;
  // An input that could not be opened leaves the empty output behind.
  present_start(console, nullptr, description);
  extract_description(*file, line.fileName, style, scratch, output.file(), description);
  scratch.release();
  runScratch.release();
  file.reset();
  output.end_if_interrupted();
  // A read that failed leaves the output empty, as an input that could not
  // be opened does: what was read of it is no description.
  if (description.outcome == Description::Outcome::UNREADABLE) output.file().empty();
  present_end(console, description);
  if (!description.keepOutput)
    output.remove();
  else
    output.close();
  console.set_background(COLOUR_BLACK);
  console.set_foreground(COLOUR_LIGHT_GREY);
  return 0;
}

}  // namespace naro::run
