// Loading shared libraries by bare name and resolving their entry points (the
// library-loader service). Libraries are never unloaded.
#ifndef PLATFORM_DYNAMIC_LIBRARY_H_
#define PLATFORM_DYNAMIC_LIBRARY_H_

#include <string>

namespace platform {

// A loaded module; null means none. Deliberately not owning: a module stays
// loaded until the process ends.
using ModuleHandle = void*;

// Loads "lib<name>.so" (name without prefix or suffix, e.g. "QelLumo2Default_64").
// Searched the way hosts of these libraries expect: first the directory of the
// host executable, then the directory of the module this code is linked into
// (libraries beside the front library), then the normal dynamic-linker search.
// Every symbol is bound at load and kept local to the module. Null when it
// cannot be loaded.
ModuleHandle LoadLibraryByName(const std::string& name);

// Loads the library file at `path` the same way; null when it cannot.
ModuleHandle LoadLibraryFromPath(const std::string& path);

// Address of the function exported as `symbol`, or null when it is not.
void* FindSymbol(ModuleHandle module, const char* symbol);

}  // namespace platform

#endif  // PLATFORM_DYNAMIC_LIBRARY_H_
