/*
 * Loads the decoder library by name or from fallback directories, then binds its exports.
 */
#include "tools/host/decoder_exports.h"

#include "platform/process.h"

namespace host {

bool LoadDecoderExports(const std::string& name,
                        DecoderExports* exports,
                        const std::vector<std::string>& fallback_dirs,
                        platform::ModuleHandle* loaded) {
  platform::ModuleHandle module = platform::LoadLibraryByName(name);
  if (!module) {
    const std::string image = platform::ProcessImagePath(platform::CurrentProcessId());
    const std::string own_dir = image.substr(0, image.find_last_of('/') + 1);
    for (const std::string& dir : fallback_dirs) {
      // Relative dirs join the executable's directory and need a trailing slash: /opt/app/bin/host
      // with "../lib/" tries /opt/app/bin/../lib/libNAME.so.
      const std::string base = !dir.empty() && dir[0] == '/' ? dir : own_dir + dir;
      module = platform::LoadLibraryFromPath(base + "lib" + name + ".so");
      if (module)
        break;
    }
  }
  // Handed out before binding, so the caller gets it even if binding fails.
  if (loaded)
    *loaded = module;
  return BindDecoderExports(module, exports);
}

}  // namespace host
