// --jobs: the files of a run analysed by worker processes, the outcomes
// written in the order of the files, as a run in one process writes them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/cobol/app/run.h"

namespace vetaid::cobol {

// Analyses `files` with `jobs` worker processes (this program started again
// with --worker) and calls `emit` for each outcome in the order of
// `files`. A worker that dies costs the file it was given: that file's
// outcome is an error saying how the worker ended, and a new worker takes
// the next file. Throws nothing but std::bad_alloc.
void jobs_run(const RunContext& ctx, const std::vector<std::string>& files, unsigned jobs,
              const std::function<void(FileOutcome&)>& emit);

// The worker's loop: reads file names from standard input, writes each
// file's outcome to standard output, until its input ends. Returns the
// process's exit status.
int jobs_worker(RunContext& ctx);

}  // namespace vetaid::cobol
