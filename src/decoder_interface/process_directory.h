// Directory and file name of a process's executable image.
#ifndef DECODER_INTERFACE_PROCESS_DIRECTORY_H_
#define DECODER_INTERFACE_PROCESS_DIRECTORY_H_

#include <cstdint>
#include <string>

namespace decoders_base {

// Directory of the process image, ending in "/", or empty text when the
// process cannot be inspected or a part of its path is too long.
std::string ProcessDirectory(uint32_t pid);

// On success sets `directory` (ending in "/") and `file_name` (with its
// extension) and returns true; on failure leaves both unchanged.
bool ProcessPathParts(uint32_t pid, std::string* directory, std::string* file_name);
bool ProcessPathPartsW(uint32_t pid, std::wstring* directory, std::wstring* file_name);

// Directory of ProcessPathPartsW, or empty text when that fails.
std::wstring ProcessDirectoryW(uint32_t pid);

}  // namespace decoders_base

#endif  // DECODER_INTERFACE_PROCESS_DIRECTORY_H_
