// The keepers: processes of our own that start and watch the confined
// programs (the archivers), one at a time for one process of ours each, and
// answer with what became of each program. They are there for two reasons:
//
//   - a helper's system-call filter, which allows only what a parser needs,
//     would hold every program it started too (a filter is inherited), and an
//     archiver needs far more: keepers come from a process made before any
//     filter;
//   - nothing an archiver started may outlive it, not even when naro itself
//     is killed. A keeper is a subreaper, so whatever an archiver leaves comes
//     to it, and the archiver's process group (which it cannot leave) is
//     killed and reaped before the keeper answers. A keeper whose process
//     stops asking (it ended, or was interrupted) stops the program at once.
//
// The process that makes the keepers (the dispatcher) is forked from the run's
// own process; when the run ends, however it ends, the dispatcher is told
// (SIGTERM) and ends, and so is every keeper in turn: each stops its program
// and all it started, and ends.
#ifndef NARO_PLATFORM_PROGRAM_KEEPER_H_
#define NARO_PLATFORM_PROGRAM_KEEPER_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/confinement.h"
#include "platform/process.h"

namespace naro::platform {

// Makes this process's dispatcher now, if it has none: before a filter that
// its programs must not inherit (otherwise it is made on first use). With
// `confinement`, the dispatcher, and so every keeper and program, is
// confined to it too: a helper's keeper answers whatever the helper asks,
// and a helper must not have programs run that reach more than its own
// would. False when it could not be made, or keepers are not used (a build
// without confinement).
bool start_keeper(const Confinement* confinement = nullptr);

// Tells this process's dispatcher to end now, and so every keeper, without
// waiting for them (the end of the process does): for a run that will start
// no more programs, so that their ends overlap its helpers'. No keeper is
// made again after it.
void end_keepers();

// A keeper for a process about to be forked from this one (a helper, whose
// filter comes before any program): the socket to it, which the child adopts,
// or -1 when there is none. Its keeper is made by our own keeper's
// dispatcher when it first asks, so that it holds no filter of ours, and a
// helper that never runs a program costs none.
int keeper_for_child();
// In that child: `socket` (-1: none) is its keeper.
void adopt_keeper(int socket);

// In a keeper, the socket of the process it keeps for: when that process
// stops asking (it ended, or was interrupted), the program at hand is
// stopped. -1 elsewhere.
int keeper_caller();

// Runs a confined program through the keeper, made if need be: false when no
// keeper could be had, and the caller then runs the program itself.
bool run_through_keeper(const std::vector<std::string>& args, const ProcessOptions& options,
                        ProcessResult& result);

}  // namespace naro::platform

#endif  // NARO_PLATFORM_PROGRAM_KEEPER_H_
