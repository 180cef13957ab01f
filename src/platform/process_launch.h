// Starting another program (the process-creation service).
#ifndef PLATFORM_PROCESS_LAUNCH_H_
#define PLATFORM_PROCESS_LAUNCH_H_

#include <cstdint>
#include <string>

namespace platform {

// Starts the program file `path` with no arguments and does not wait for it.
// The program runs in a session of its own with default signal handling,
// inherits the caller's environment and working directory but no descriptor
// (its standard input and outputs are /dev/null). Once it ends it is reaped
// in the background, so it never stays a zombie; the module that holds this
// code stays mapped from then on, unloaded or not, since the reaping may end
// later. Returns its process id, or 0 when it could not be started.
uint32_t StartProcess(const std::string& path);

}  // namespace platform

#endif  // PLATFORM_PROCESS_LAUNCH_H_
