#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include "platform/process.h"

namespace platform {
namespace {

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Directory of the module this code is linked into (the front library, or a
// program). Looked up explicitly rather than left to the RUNPATH of the
// dlopen caller, which interposed dlopen wrappers (sanitizers) hide.
std::string OwnModuleDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OwnModuleDirectory), &info) == 0 || !info.dli_fname ||
      info.dli_fname[0] != '/')
    return std::string();
  return DirectoryOf(info.dli_fname);
}

bool Exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

}  // namespace

ModuleHandle LoadLibraryByName(const std::string& name) {
  const std::string file = "lib" + name + ".so";
  // A file found in a searched directory is the one used, even when it then
  // fails to load, as with the search order hosts rely on.
  for (const std::string& directory :
       {DirectoryOf(ProcessImagePath(CurrentProcessId())), OwnModuleDirectory()}) {
    if (!directory.empty() && Exists(directory + file))
      return LoadLibraryFromPath(directory + file);
  }
  return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

ModuleHandle LoadLibraryFromPath(const std::string& path) {
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* FindSymbol(ModuleHandle module, const char* symbol) {
  if (!module || !symbol)
    return nullptr;
  return dlsym(module, symbol);
}

}  // namespace platform
