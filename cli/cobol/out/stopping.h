// What a stopped run leaves behind: SIGINT and SIGTERM end the run's child
// processes (workers, dot) and remove its temporary files (outputs being
// written, dot's input and output) before the program exits with 128 + the
// signal's number, so that neither processes nor fragments outlive it and
// the previous outputs stay as they were.
#pragma once

#include <cstdint>
#include <string>

namespace vetaid::cobol {

// Installs the SIGINT and SIGTERM handlers (on Windows the C runtime's
// signals). Call once from main before children are started. Cannot fail.
void stop_install();

// Files to remove and processes to kill when the run is stopped (a process
// id natively, a process handle on Windows). A fixed number of each is
// tracked, more than a run has at once; a path over 1 KiB is not tracked.
// Async-signal-safe, cannot fail.
void stop_track_file(const std::string& path);
void stop_untrack_file(const std::string& path);
void stop_track_child(intptr_t process);
void stop_untrack_child(intptr_t process);

}  // namespace vetaid::cobol
