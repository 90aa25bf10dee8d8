#include "run/confined_run.h"

#include "describe/kind_table.h"
#include "platform/process.h"

namespace naro::run {

namespace {

std::string parent_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

platform::Confinement area_confinement(const std::vector<std::string>& area,
                                       const std::vector<int>& files,
                                       const describe::Settings& settings) {
  platform::Confinement confinement;
  confinement.readable = area;
  confinement.readableFiles = files;
  if (describe::needs_user_database(settings)) {
    confinement.readable.push_back("/etc/passwd");
    confinement.readable.push_back("/etc/nsswitch.conf");
  }
  confinement.programDirs = platform::program_directories();
  // An archiver found on PATH may be a link to a program kept elsewhere (a
  // uc2 built from source and linked into /usr/local/bin): the program it
  // leads to may run too, and only that one.
  for (const std::string& name : describe::archiver_programs()) {
    const std::string program = platform::find_program(name);
    if (!program.empty()) confinement.programDirs.push_back(program);
  }
  return confinement;
}

void confine_run(const platform::Confinement& area, const std::string& scratch,
                 const std::string& outputDir) {
  platform::Confinement own = area;
  own.scratch = scratch;
  own.removableIn = {outputDir};
  if (!scratch.empty()) own.emptyDirsRemovableIn = {parent_of(scratch)};
  // Its helpers, confined inside its own confinement, read their own
  // entries, and a link in the area may name one (/proc/self/...).
  own.processes = true;
  platform::confine(own);
}

void confine_helper(const platform::Confinement& area, const std::string& scratch) {
  platform::Confinement own = area;
  own.scratch = scratch;
  if (!scratch.empty()) own.emptyDirsRemovableIn = {parent_of(parent_of(scratch))};
  own.ownProcess = true;
  platform::confine(own);
}

}  // namespace naro::run
