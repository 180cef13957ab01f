#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include "platform/process.h"

namespace platform {

ModuleHandle LoadLibraryByName(const std::string& name) {
  const std::string file = "lib" + name + ".so";
  // The host's own directory comes first. A file found there is the one used,
  // even when it fails to load, as with the search order hosts rely on.
  const std::string image = ProcessImagePath(CurrentProcessId());
  const size_t slash = image.find_last_of('/');
  if (slash != std::string::npos) {
    const std::string beside_host = image.substr(0, slash + 1) + file;
    if (access(beside_host.c_str(), F_OK) == 0)
      return dlopen(beside_host.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  // A bare name: dlopen applies the RUNPATH of the calling library.
  return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* FindSymbol(ModuleHandle module, const char* symbol) {
  if (!module || !symbol)
    return nullptr;
  return dlsym(module, symbol);
}

}  // namespace platform
