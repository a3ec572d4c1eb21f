// What vetaid-cobol does differently on Windows (through vetaid.dll, under
// Wine) and natively on Linux (the analysis linked in): one implementation
// file for each, chosen by the build.
#pragma once

#include <string>
#include <vector>

#include "cli/calls/replay.h"

namespace vetaid::cobol {

// Sets up the standard streams (binary line ends on Windows). Cannot fail.
void platform_init();

// Fills `api` with the analysis's exports. Returns false with `error` set
// when the library cannot be loaded or lacks an export.
bool platform_api(replay::ReplayApi& api, std::string& error);

// Whether standard error is a terminal (the progress line). Cannot fail.
bool platform_stderr_is_tty();

}  // namespace vetaid::cobol

namespace vetaid::cobol {

// The number of processors the program may run on (at least 1).
unsigned platform_cores();

// How many files of an average size one worker should have before starting
// it pays for itself: a process start natively costs what a dozen files do;
// under Wine, CreateProcess and loading vetaid.dll cost what some hundreds
// do, and every file opened and every pipe transfer of all the processes
// goes through the one wineserver, so that workers gain little there.
unsigned platform_files_per_worker();

// Writes `bytes` to the output file `path` (the SARIF log, the HTML page)
// so that it is never seen half written: into a temporary file in the same
// folder (tracked for a stop), flushed to the disk, then renamed over
// `path`; a symbolic link's target is what is replaced and an existing file
// keeps its permissions. Returns false with `error` set to the system's
// reason in lower case ("no space left on device", "is a directory",
// "permission denied"), `path` untouched and the temporary file removed.
bool platform_write_output(const std::string& path, const std::string& bytes, std::string& error);

// Raises the limit of open descriptors as far as the system lets (a worker
// of --jobs holds two). Cannot fail.
void platform_raise_file_limit();

// A worker process of --jobs: this program started again with "--worker"
// and the options `optionArgs`, its standard input and output pipes to us,
// its standard error ours.
struct Worker;

// Returns null with `error` set when the process cannot be started.
Worker* platform_worker_start(const std::vector<std::string>& optionArgs, std::string& error);

// Whole messages to and from the worker. False when the pipe broke.
bool platform_worker_send(Worker* w, const std::string& bytes);
bool platform_worker_receive(Worker* w, void* into, size_t n);

// Closes the pipes, waits for the process and frees `w`. Returns "" when it
// ended with status 0, else how it ended ("killed by signal 11
// (Segmentation fault)", "exited with status 3").
std::string platform_worker_end(Worker* w);

// The worker's side of the pipes: exactly n bytes from standard input (false
// at its end), all bytes to standard output (false when it broke).
bool platform_stdin_read(void* into, size_t n);
bool platform_stdout_write(const void* bytes, size_t n);

// In a worker: makes a crash end the process at once with the crash as its
// status (no debugger, no dialog). Cannot fail.
void platform_worker_init();

// A deliberate crash (the tests' way to check that a crashing worker costs
// only its file). Does not return.
[[noreturn]] void platform_crash();

}  // namespace vetaid::cobol
