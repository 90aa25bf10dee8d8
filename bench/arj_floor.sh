#!/usr/bin/env bash
# The floor of the ARJ-heavy area: what the arj runs alone cost. For every ARJ
# archive of the current directory, one `arj e` of FILE_ID.DIZ into a scratch
# directory outside the area, with nothing done before or after it.
#
#   cd AREA && arj_floor.sh SCRATCH JOBS
#
# With JOBS 1 it is one loop; with more, the archives are dealt out to JOBS
# loops that run at once, each extracting into a directory of its own under
# SCRATCH, as a describer that runs archivers side by side would at best.
set -u
export LC_ALL=C
shopt -s nullglob

scratch=${1:?usage: arj_floor.sh SCRATCH JOBS}
jobs=${2:?usage: arj_floor.sh SCRATCH JOBS}

archives=(./*.[Aa][Rr][Jj])  # ./ keeps a name beginning with '-' from being an option

extract_every() {
  local first=$1 dir=$scratch/$1 i
  mkdir -p "$dir"
  for ((i = first; i < ${#archives[@]}; i += jobs)); do
    arj e -+ -i -y "${archives[i]}" "-ht$dir" FILE_ID.DIZ >/dev/null 2>&1
  done
}

for ((job = 0; job < jobs; job++)); do
  extract_every "$job" &
done
wait
