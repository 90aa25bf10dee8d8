#include "run/confined_run.h"

#include "describe/kind_table.h"
#include "platform/process.h"
#include "platform/program_keeper.h"
#include "platform/syscall_filter.h"

namespace naro::run {

namespace {

std::string parent_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether any archiver program is on PATH: without one, no keeper is needed.
bool has_archivers() {
  for (const std::string& name : describe::archiver_programs())
    if (!platform::remembered_program(name).empty()) return true;
  return false;
}

}  // namespace

platform::Confinement area_confinement(const std::vector<std::string>& area,
                                       const std::vector<int>& files,
                                       const describe::Settings& settings, bool programs) {
  platform::Confinement confinement;
  confinement.readable = area;
  confinement.readableFiles = files;
  if (!programs) return confinement;
  if (describe::needs_user_database(settings)) {
    confinement.readable.push_back("/etc/passwd");
    confinement.readable.push_back("/etc/nsswitch.conf");
  }
  confinement.programDirs = platform::program_directories();
  // An archiver found on PATH may be a link to a program kept elsewhere (a
  // uc2 built from source and linked into /usr/local/bin): the program it
  // leads to may run too, and only that one.
  for (const std::string& name : describe::archiver_programs(settings)) {
    const std::string program = platform::remembered_program(name);
    if (!program.empty()) confinement.programDirs.push_back(program);
  }
  return confinement;
}

void confine_run(const platform::Confinement& area, const std::string& scratch,
                 const std::string& outputDir, bool batch) {
  platform::Confinement own = area;
  own.scratch = scratch;
  own.removableIn = {outputDir};
  if (!scratch.empty()) own.emptyDirsRemovableIn = {parent_of(scratch)};
  // Its helpers, confined inside its own confinement, read their own
  // entries, and a link in the area may name one (/proc/self/...).
  own.processes = true;
  // Alone with its file, it has truncation ruled by Landlock; a batch run
  // does not, as its helpers are confined inside its confinement and would
  // pay for it at every open: its filter stands in (filter_batch_run). The
  // filter would hold every archiver too, so their keepers' maker comes
  // first.
  own.truncation = !batch;
  // The paths that its helpers' rulesets and its keepers' maker's have
  // rules for too are looked up once, here, until the helpers are forked.
  if (batch) platform::hold_paths(area);
  platform::confine(own);
  // The bounding set once for all the processes it makes: each helper and
  // the keepers' maker then has only its other sets to empty.
  if (batch) platform::drop_bounding_set();
  if (batch && has_archivers()) {
    // What the helpers' archivers may reach at most: the area, the
    // programs, and the run's scratch directory, which holds the helpers'.
    platform::Confinement programs = area;
    programs.scratch = scratch;
    platform::start_keeper(&programs);
  }
}

void helpers_started() { platform::forget_held_paths(); }

void filter_batch_run() { platform::filter_run(); }

void confine_helper(const platform::Confinement& area, const std::string& scratch) {
  platform::Confinement own = area;
  own.scratch = scratch;
  if (!scratch.empty()) own.emptyDirsRemovableIn = {parent_of(parent_of(scratch))};
  own.ownProcess = true;
  platform::confine(own);
  platform::forget_held_paths();
  platform::drop_capabilities();
  platform::filter_helper();
}

}  // namespace naro::run
