#include "run/confined_run.h"

#include "platform/process.h"

platform::Confinement area_confinement(const std::vector<std::string>& area) {
  platform::Confinement confinement;
  confinement.readable = area;
  confinement.programDirs = platform::program_directories();
  return confinement;
}

void confine_run(const platform::Confinement& area, const std::string& scratch,
                 const std::string& outputDir) {
  platform::Confinement own = area;
  own.scratch = scratch;
  own.removeScratch = true;
  own.removableIn = {outputDir};
  own.ownProcess = true;
  platform::confine(own);
}

void confine_helper(const platform::Confinement& area, const std::string& scratch) {
  platform::Confinement own = area;
  own.scratch = scratch;
  own.removeScratch = true;
  own.ownProcess = true;
  platform::confine(own);
}
