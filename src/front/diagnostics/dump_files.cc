/*
 * Writes the two diagnostics files for one block of compressed bytes. Each writer builds its path
 * from a directory, a fixed subdirectory and the dump name, then appends through a file opened and
 * closed within the call. WriteDumps finds the host directory again for each file and delegates;
 * WriteDumpsUnder does the same with the directory given. Every public entry is noexcept and
 * swallows exceptions, so a failure in path building, listing text or file access never reaches
 * the caller.
 */
#include "front/diagnostics/dump_files.h"

#include <cstdio>
#include <memory>

#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>

#include "decoder_interface/process_directory.h"
#include "front/diagnostics/nal_unit_listing.h"
#include "platform/process.h"

namespace lumo2 {
namespace {

constexpr char kStreamDirectory[] = "streams";
constexpr char kListingDirectory[] = "logs";

// Lets File close the stream on every return path; unique_ptr does not call it when fopen returned
// null.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Appends to an existing or new file; never creates a directory.
void AppendToFile(const std::string& path, const void* bytes, size_t count) {
  File file(std::fopen(path.c_str(), "ab"));
  if (!file)
    return;
  // The written count is not examined, so a short write ends silently, and the stream closes as
  // `file` leaves scope.
  std::fwrite(bytes, 1, count, file.get());
}

std::string HostDirectory() {
  return decoders_base::ProcessDirectory(platform::CurrentProcessId());
}

}  // namespace

void AppendStreamDump(const std::string& directory,
                      const char* dump_name,
                      const uint8_t* data,
                      uint32_t size) noexcept {
  if (!dump_name || !data || size == 0)
    return;
  try {
    // An existing directory is no error; any other failure shows up when the
    // file cannot be opened.
    boost::system::error_code ignored;
    boost::filesystem::create_directories(directory + kStreamDirectory, ignored);
    // The directory is joined without a separator, so it must end in "/" or be empty: "/opt/app/"
    // and name N give "/opt/app/streams/N.stream".
    AppendToFile(directory + kStreamDirectory + "/" + dump_name + ".stream", data, size);
  } catch (...) {
  }
}

void AppendNalUnitListing(const std::string& directory,
                          const char* dump_name,
                          const uint8_t* data,
                          uint32_t size) noexcept {
  // Unlike the stream dump, size 0 passes this check; "logs" is never created here, so while it is
  // missing fopen fails and nothing is written.
  if (!dump_name || !data)
    return;
  try {
    const std::string text = NalUnitListing(data, size);
    // The file is opened even for an empty text, as an empty append.
    AppendToFile(directory + kListingDirectory + "/" + dump_name + ".nal_units.txt", text.data(),
                 text.size());
  } catch (...) {
  }
}

void WriteDumpsUnder(const std::string& directory,
                     const decoders_base::DecoderConfig& config,
                     const char* dump_name,
                     const uint8_t* data,
                     uint32_t size) noexcept {
  // Repeats the null and empty test so that neither file is touched for an empty block.
  if (!data || size == 0)
    return;
  // Each file is switched on only by exactly 1, although the controller lets any nonzero switch
  // through to here.
  if (config.save_stream == 1)
    AppendStreamDump(directory, dump_name, data, size);
  if (config.save_nalu == 1)
    AppendNalUnitListing(directory, dump_name, data, size);
}

void WriteDumps(const decoders_base::DecoderConfig& config,
                const char* dump_name,
                const uint8_t* data,
                uint32_t size) noexcept {
  if (!data || size == 0)
    return;
  // The try covers HostDirectory, whose string building can throw; the two writers catch their own
  // exceptions.
  try {
    if (config.save_stream == 1)
      AppendStreamDump(HostDirectory(), dump_name, data, size);
    if (config.save_nalu == 1)
      AppendNalUnitListing(HostDirectory(), dump_name, data, size);
  } catch (...) {
  }
}

}  // namespace lumo2
