/*
 * Reads key=value configuration lines into a map with lower-cased keys. This happens once for the
 * library's own store, built among the static objects, and on demand through FromPath.
 * ParseIniFile splits the bytes into lines and StoreLine trims and filters each one. Value
 * lower-cases its key the same way before the lookup, so lookups ignore ASCII case. ReadDecimal
 * turns a value's text into a saturated int32.
 */
#include "decoder_interface/ini_file.h"

#include <cstdio>
#include <limits>
#include <memory>
#include <new>

#include "decoder_interface/process_directory.h"
#include "platform/process.h"

namespace decoders_base {
namespace {

// Only ASCII A-Z change, so keys containing other bytes are matched exactly as written.
void LowerAscii(std::string* text) {
  for (char& c : *text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
}

// Only the blank counts; tabs and CR stay part of keys and values.
std::string TrimBlanks(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos)
    return std::string();
  const size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// Skips comments, lines without '=' or starting with it, and pairs whose key or value trims to
// nothing; a repeated key keeps its last value. Example: " Threads = 4 " stores "threads" with
// "4".
void StoreLine(const std::string& line, std::map<std::string, std::string>* values) {
  if (line.empty() || line[0] == '#')
    return;
  const size_t eq = line.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == line.size())
    return;
  std::string key = TrimBlanks(line.substr(0, eq));
  std::string value = TrimBlanks(line.substr(eq + 1));
  if (key.empty() || value.empty())
    return;
  LowerAscii(&key);
  (*values)[key] = value;
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// Built among the library's static objects, before its attach steps.
const IniFile g_library_ini __attribute__((init_priority(kInitPriorityConfig))) (kIniFileName);

}  // namespace

IniFile::IniFile(const char* file_name)
    : path_(ProcessDirectory(platform::CurrentProcessId()) + file_name) {
  ParseIniFile(path_, &values_);
}

IniFile IniFile::FromPath(const std::string& path) {
  IniFile ini;
  ini.path_ = path;
  ParseIniFile(path, &ini.values_);
  return ini;
}

std::string IniFile::Value(const std::string& key) const {
  if (key.empty())
    return std::string();
  std::string lower = key;
  LowerAscii(&lower);
  const auto it = values_.find(lower);
  return it == values_.end() ? std::string() : it->second;
}

void ParseIniFile(const std::string& path, std::map<std::string, std::string>* values) {
  // A file that cannot be opened leaves `values` untouched.
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file)
    return;
  try {
    std::string line;
    bool at_end = false;
    char chunk[4096];
    while (!at_end) {
      const size_t n = std::fread(chunk, 1, sizeof(chunk), file.get());
      if (n == 0)
        break;
      for (size_t i = 0; i < n; ++i) {
        const char c = chunk[i];
        // 0x1A ends reading even in the middle of a line; the text gathered before it on that line
        // is still stored below.
        if (c == '\x1A') {
          at_end = true;
          break;
        }
        if (c == '\n') {
          if (!line.empty() && line.back() == '\r')
            line.pop_back();
          StoreLine(line, values);
          line.clear();
        } else {
          line.push_back(c);
        }
      }
    }
    // The last line need not end with LF; its CR, if any, is a lone CR.
    if (!line.empty())
      StoreLine(line, values);
  } catch (const std::bad_alloc&) {
    // Out of memory: keep what was read so far.
  }
}

const IniFile& LibraryIniFile() {
  return g_library_ini;
}

std::string IniValue(const std::string& key) {
  return g_library_ini.Value(key);
}

std::string IniValue(const char* key) {
  return key ? IniValue(std::string(key)) : std::string();
}

int32_t ReadDecimal(const std::string& text) {
  size_t i = 0;
  // atol skips the white space of isspace() in the C locale.
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  // kLimit is 2147483648, the magnitude of INT32_MIN. Clamping to it after each digit keeps the
  // int64 from overflowing on long digit strings.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > kLimit)
      value = kLimit;
  }
  // Text without digits gives 0. A negative value keeps the full magnitude, so "-99999999999"
  // gives INT32_MIN. A positive value clamps one lower, so "3000000000" gives 2147483647.
  if (negative)
    return static_cast<int32_t>(-value);
  return static_cast<int32_t>(value > kLimit - 1 ? kLimit - 1 : value);
}

}  // namespace decoders_base
