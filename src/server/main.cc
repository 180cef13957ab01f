// The decoding server program, "QelLumo2RPCServer_64.exe". It is started
// without arguments from the directory of a host program that works out of
// process, beside the front library, which it loads by name and through
// whose exports it decodes in process (its own file name keeps that library
// from connecting to a server). It writes no file and no output.
#include "oop/object_names.h"
#include "platform/process.h"
#include "server/decoding_server.h"
#include "tools/host/decoder_exports.h"

int main() {
  try {
    // Every channel and connection of every client holds descriptors here;
    // running short of them would fail calls and client look-ups.
    platform::RaiseDescriptorLimit();
    rpc::InitObjectNames();
    host::DecoderExports exports;
    if (!host::LoadDecoderExports("QelLumo2_64", &exports, {}))
      return 1;
    rpc::DecodingServer server(exports);
    return server.Run();
  } catch (...) {
    return 1;
  }
}
