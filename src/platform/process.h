// Process identity and executable paths (the host-executable services).
#ifndef PLATFORM_PROCESS_H_
#define PLATFORM_PROCESS_H_

#include <cstdint>
#include <string>

namespace platform {

uint32_t CurrentProcessId();

// Tells this process from the one it was forked from without a system call:
// the value a child made by fork reads differs from every value its parent
// read before the fork. Compare values read in one process only.
uint64_t ForkGeneration();

// Full path of the executable image of process `pid`, or empty text when the
// process does not exist, cannot be inspected or its image was deleted.
std::string ProcessImagePath(uint32_t pid);

// UTF-8 bytes to wide text; invalid sequences become U+FFFD.
std::wstring Utf8ToWide(const std::string& text);

// Lets the process open as many descriptors as its hard limit allows (a
// program that keeps a descriptor per client object). False when the limit
// could not be raised; the old one then stays.
bool RaiseDescriptorLimit();

}  // namespace platform

#endif  // PLATFORM_PROCESS_H_
