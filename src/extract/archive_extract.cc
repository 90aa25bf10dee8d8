// The four archive extractors. They share one routine and differ only in the
// rows of ARCHIVERS: what is removed before the archiver runs, where the
// extracted FILE_ID.DIZ goes in single-file mode with a destination, and
// whether the screen is kept safe from an archiver that draws on it.
#include "console/console.h"
#include "extract/body_writer.h"
#include "extract/extractors.h"
#include "extract/reporter.h"
#include "platform/archive.h"
#include "platform/file_system.h"
#include "run/run_state.h"

namespace {

enum class RemoveBefore {
  CURRENT_DESCRIPTION,  // FILE_ID.DIZ of the current directory
  OUTPUT_PATH,          // the single-file output
};

enum class DestinationStep {
  NOTHING,        // the archiver already wrote into the destination
  MOVE,           // move FILE_ID.DIZ of the current directory there
  COPY_THEN_REMOVE,  // copy it into the output, then remove it
};

struct Archiver {
  FileKind kind;
  platform::ArchiveFormat format;
  const char* failureMessage;
  // Extracts straight into the destination in single-file mode.
  bool extractsIntoDestination;
  RemoveBefore removeBefore;
  // Hidden attributes are cleared after the run. Linux files carry no hidden
  // attribute, so this changes nothing there; it stays for DOS file systems.
  bool clearsHidden;
  DestinationStep destinationStep;
  bool savesScreen;
};

const Archiver ARCHIVERS[] = {
    {KIND_ZIP, platform::ArchiveFormat::ZIP, "Error: Unable to call PKUNZip.\n", true,
     RemoveBefore::CURRENT_DESCRIPTION, false, DestinationStep::NOTHING, false},
    {KIND_ARJ, platform::ArchiveFormat::ARJ, "Error: Unable to call ARJ.\n", false,
     RemoveBefore::OUTPUT_PATH, false, DestinationStep::MOVE, false},
    {KIND_UC2, platform::ArchiveFormat::UC2, "Error: Unable to call UC2.\n", false,
     RemoveBefore::CURRENT_DESCRIPTION, false, DestinationStep::MOVE, true},
    {KIND_LHA, platform::ArchiveFormat::LHA, "Error: Unable to call LHA.\n", false,
     RemoveBefore::CURRENT_DESCRIPTION, true, DestinationStep::COPY_THEN_REMOVE, true},
};

const char DESCRIPTION_NAME[] = "FILE_ID.DIZ";

const Archiver& archiver_for(FileKind kind) {
  for (const Archiver& archiver : ARCHIVERS)
    if (archiver.kind == kind) return archiver;
  return ARCHIVERS[0];
}

void remove_before_run(const Archiver& archiver) {
  if (archiver.removeBefore == RemoveBefore::CURRENT_DESCRIPTION) {
    platform::remove_file(DESCRIPTION_NAME);
    return;
  }
  if (!runState.outputPath.empty()) platform::remove_file(runState.outputPath);
  // A description left by an earlier archive must never be taken for this
  // one's: in batch mode it would be copied into this entry, and with a
  // destination it would be moved there.
  if (runState.batchMode || runState.haveDestPath) platform::remove_file(DESCRIPTION_NAME);
}

[[noreturn]] void write_failed(Console& console, const std::string& path) {
  console.errf("Error: Could not write %s\n", path.c_str());
  end_process(console, 1);
}

void restore_screen_if_kept(Console& console, bool keepScreen) {
  if (!keepScreen) return;
  console.restore_screen(runState.savedScreen);
  console.move_cursor(runState.savedCursorX, runState.savedCursorY);
}

}  // namespace

bool describe_archive(Reporter& reporter, ByteSink& output, const std::string& path,
                      FileKind kind) {
  const Archiver& archiver = archiver_for(kind);
  std::string description;
  switch (platform::read_description(archiver.format, path, description)) {
    case platform::ArchiveResult::EXTRACTED:
      copy_description_text(output, description);
      return true;
    case platform::ArchiveResult::CANNOT_RUN:
      reporter.error(archiver.failureMessage);
      BodyWriter::no_description(output);
      return true;
    case platform::ArchiveResult::NOT_FOUND:
      BodyWriter::no_description(output);
      return true;
    case platform::ArchiveResult::NEEDS_FILE:
    case platform::ArchiveResult::WRITE_FAILED:
      break;
  }
  return false;
}

bool archiver_keeps_screen(FileKind kind) { return archiver_for(kind).savesScreen; }

int extract_archive(Console& console, ByteSink& output, const std::string& path, FileKind kind) {
  const Archiver& archiver = archiver_for(kind);
  const bool batch = runState.batchMode != 0;
  const bool keepScreen = batch && archiver.savesScreen;
  if (keepScreen) {
    console.save_screen(runState.savedScreen);
    runState.savedCursorX = console.cursor_column();
    runState.savedCursorY = console.cursor_row();
  }

  // A description read in-process never passes through FILE_ID.DIZ, so an
  // earlier one needs removing only on the way through the file; whatever is
  // left is removed at the end of the scan.
  ConsoleReporter reporter(console);
  if (batch && describe_archive(reporter, output, path, kind)) {
    restore_screen_if_kept(console, keepScreen);
    return 0;
  }
  remove_before_run(archiver);
  const bool intoDestination = !batch && runState.haveDestPath && archiver.extractsIntoDestination;
  const std::string targetDir = intoDestination ? runState.destPath : std::string();
  switch (platform::extract_description(archiver.format, path, targetDir)) {
    case platform::ArchiveResult::CANNOT_RUN:
      console.err(archiver.failureMessage);
      break;
    case platform::ArchiveResult::WRITE_FAILED:
      write_failed(console, targetDir + DESCRIPTION_NAME);
    case platform::ArchiveResult::EXTRACTED:
    case platform::ArchiveResult::NOT_FOUND:
    case platform::ArchiveResult::NEEDS_FILE:
      break;
  }

  if (batch) {
    copy_description_file(output);
  } else if (runState.haveDestPath) {
    switch (archiver.destinationStep) {
      case DestinationStep::NOTHING:
        break;
      case DestinationStep::MOVE: {
        const std::string destination = runState.destPath + DESCRIPTION_NAME;
        if (!platform::move_file(DESCRIPTION_NAME, destination) &&
            platform::InputFile::open(DESCRIPTION_NAME))
          write_failed(console, destination);
        break;
      }
      case DestinationStep::COPY_THEN_REMOVE:
        copy_description_file(output);
        platform::remove_file(DESCRIPTION_NAME);
        break;
    }
  }

  restore_screen_if_kept(console, keepScreen);
  return 0;
}
