#include "run/single_run.h"

#include <cstring>
#include <memory>

#include "console/console.h"
#include "describe/describe.h"
#include "describe/kind_table.h"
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
using console::Quote;
using describe::Delivery;
using describe::Description;
using describe::extract_description;
using describe::ListingStyle;
using describe::open_and_classify;

namespace {

// A message on standard error that names `name`, which came from the command
// line: `before`, the name, `after`.
void say_naming(Console& console, const char* before, const std::string& name, const char* after) {
  const std::string text = before + name + after;
  console.err(text, Quote{std::strlen(before), name.size()});
}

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
    say_naming(console_, "Error: Could not write ", path_, "\n");
    throw RunEnded{1, 0};
  }

 private:
  Console& console_;
  std::string path_;
  platform::OutputFile& file_;
};

}  // namespace

int run_single_file(Console& console, const CommandLine& line,
                    const describe::Settings& settings) {
  const std::string outputPath = output_path(line);
  // Emptying the output would destroy the input before it is read.
  if (platform::same_file(line.fileName, outputPath)) {
    say_naming(console, "Error: Input file ", line.fileName, " is also the output file.\n");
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
  // The input as it is now: a link changed later leads nowhere new.
  const platform::FileHandle input(line.fileName);
  say_naming(console, "\nProcessing: ", line.fileName, " ");
  ListingStyle style;
  style.settings = settings;
  style.delivery = line.destPath.empty() ? Delivery::HERE : Delivery::TO_DESTINATION;
  // The kind test only compares the first bytes with the signatures: the run
  // confines itself after it, to what the file's kind needs. Only a kind
  // whose reader starts a program may run one, in a scratch directory; for
  // the others the run makes none, and looks for no program on PATH.
  describe::Classified classified = open_and_classify(line.fileName, style);
  Description& description = classified.description;
  std::unique_ptr<platform::InputFile>& file = classified.file;
  // The archivers' scratch directory is made in the run's, so that one that
  // will not empty can be given up for a fresh one.
  platform::ScratchArea runScratch;
  platform::ScratchArea scratch(runScratch);
  {
    // The output is open; it is removed when there is no description.
    const bool programs = !describe::kind_row(description.kind).programs.empty();
    const platform::Confinement area =
        area_confinement({}, {input.descriptor()}, settings, programs);
    const size_t slash = outputPath.find_last_of('/');
    confine_run(area, programs ? runScratch.path() : std::string(),
                slash == std::string::npos ? "." : outputPath.substr(0, slash + 1), false);
    if (programs) scratch.confine_programs(area);
  }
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
