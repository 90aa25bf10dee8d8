// What each process of a run may still reach once its outputs are open. The
// file area is what the readers need: in batch mode the current directory
// and the files its links lead to, in single-file mode the one input file.
//
// The run's own process may also remove files where its output lies (the
// output of a single-file run without description, ./FILE_ID.DIZ at the end
// of a batch run) and write in the run's scratch directory; a helper only in
// its own scratch directory, made in the run's; an archiver only in the
// scratch directory it runs in.
#ifndef NARO_RUN_CONFINED_RUN_H_
#define NARO_RUN_CONFINED_RUN_H_

#include <string>
#include <vector>

#include "describe/settings.h"
#include "platform/confinement.h"

namespace naro::run {

// Reading `area` (paths) and `files` (descriptors of the files that links in
// it led to when it was read, or of the input) and, with `programs`, running
// programs from PATH: what every process of the run may do. Where a kind that
// `settings` turn on has an archiver that looks up the user it runs as, the
// user database may be read too.
platform::Confinement area_confinement(const std::vector<std::string>& area,
                                       const std::vector<int>& files = {},
                                       const describe::Settings& settings = {},
                                       bool programs = true);

// Confines the run's own process: `scratch` is its scratch directory, which
// it removes at the end, and files may be removed in `outputDir`. A `batch`
// run has helpers.
void confine_run(const platform::Confinement& area, const std::string& scratch,
                 const std::string& outputDir, bool batch);

// Once a batch run's helpers are started: what was held for their
// confinement is let go.
void helpers_started();

// The rest of a batch run's confinement, once its helpers are started (they
// have a filter of their own, and would pay for two): it opens nothing for
// truncation any more.
void filter_batch_run();

// Confines a helper to `area` and its own `scratch` directory, made in the
// run's, which it removes when it ends (and the run's too, should the run's
// own process have been killed); without capabilities, and to the system
// calls of a parser.
void confine_helper(const platform::Confinement& area, const std::string& scratch);

}  // namespace naro::run

#endif  // NARO_RUN_CONFINED_RUN_H_
