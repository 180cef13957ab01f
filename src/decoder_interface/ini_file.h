// The configuration file "QelLumo2.ini": key=value lines read once per
// library load from the host executable's directory.
#ifndef DECODER_INTERFACE_INI_FILE_H_
#define DECODER_INTERFACE_INI_FILE_H_

#include <cstdint>
#include <map>
#include <string>

namespace decoders_base {

inline constexpr char kIniFileName[] = "QelLumo2.ini";

// Order of this library's load-time work: the configuration store is built
// among the static objects before the library's own attach steps run.
inline constexpr int kInitPriorityConfig = 200;
inline constexpr int kInitPriorityAttach = 300;

class IniFile {
 public:
  // LoadIniFile: path = ProcessDirectory(own pid) + file_name, then parsed.
  explicit IniFile(const char* file_name);
  // For tests: a store read from an explicit path.
  static IniFile FromPath(const std::string& path);

  const std::string& path() const { return path_; }
  const std::map<std::string, std::string>& values() const { return values_; }

  // Copy of the value stored under the lower-cased key, or empty text.
  std::string Value(const std::string& key) const;

 private:
  IniFile() = default;
  std::string path_;
  std::map<std::string, std::string> values_;
};

// Reads `path` in text mode into `values`: lines end at LF, a CR directly
// before an LF is dropped, a byte 0x1A ends the file. Silent on every failure.
void ParseIniFile(const std::string& path, std::map<std::string, std::string>* values);

// The library's own store, built at load.
const IniFile& LibraryIniFile();

// Value of `key` in the library's store; a null or empty key gives empty text.
std::string IniValue(const std::string& key);
std::string IniValue(const char* key);

// A decimal number read by atol's rules, saturated to the int32 range.
int32_t ReadDecimal(const std::string& text);

}  // namespace decoders_base

#endif  // DECODER_INTERFACE_INI_FILE_H_
