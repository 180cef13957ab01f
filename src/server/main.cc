// The decoding server program, "QelLumo2RPCServer_64.exe". It is started
// without arguments from the directory of a host program that works out of
// process. It loads the front library from its own directory only (the
// library beside it, by path) and decodes through that library's exports in
// process; its own file name keeps that library from connecting to a server.
// It writes no file and no output.
#include <string>

#include "decoder_interface/export_table.h"
#include "decoder_interface/process_directory.h"
#include "oop/object_names.h"
#include "platform/dynamic_library.h"
#include "platform/process.h"
#include "server/decoding_server.h"

namespace {

bool LoadFrontLibrary(decoders_base::DecoderExports* exports) {
  const std::string directory = decoders_base::ProcessDirectory(platform::CurrentProcessId());
  return !directory.empty() &&
         decoders_base::BindDecoderExports(
             platform::LoadLibraryFromPath(directory + "libQelLumo2_64.so"), exports);
}

}  // namespace

int main() {
  try {
    // Every channel and connection of every client holds descriptors here;
    // running short of them would fail calls and client look-ups.
    platform::RaiseDescriptorLimit();
    rpc::InitObjectNames();
    decoders_base::DecoderExports exports;
    if (!LoadFrontLibrary(&exports))
      return 1;
    rpc::DecodingServer server(exports);
    return server.Run();
  } catch (...) {
    return 1;
  }
}
