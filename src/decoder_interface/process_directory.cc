/*
 * Splits the path of a process's executable image at its last '/' and at the last '.' after it. It
 * returns either the directory alone or the directory with the file name, in narrow or wide text.
 * SplitPath refuses the split when any part is longer than kMaxPart. Each public function then
 * reports failure or returns empty text.
 */
#include "decoder_interface/process_directory.h"

#include "platform/process.h"

namespace decoders_base {
namespace {

// Each part of a split path (drive, directory, name, extension) holds at
// most 259 characters; when one does not fit, every part is empty.
constexpr size_t kMaxPart = 259;

template <class Text>
struct PathParts {
  Text directory;  // with its trailing separator
  Text name;
  Text extension;  // with its dot
};

template <class Text>
bool SplitPath(const Text& path, PathParts<Text>* parts) {
  // A path without '/' gives an empty directory and the whole path as the name. A dot before the
  // last slash belongs to the directory, so "/opt/a.b/run" has the name "run" and no extension.
  const size_t slash = path.find_last_of('/');
  const size_t name_start = slash == Text::npos ? 0 : slash + 1;
  const size_t dot = path.find_last_of('.');
  const size_t name_end = (dot == Text::npos || dot < name_start) ? path.size() : dot;
  PathParts<Text> split{path.substr(0, name_start), path.substr(name_start, name_end - name_start),
                        path.substr(name_end)};
  if (split.directory.size() > kMaxPart || split.name.size() > kMaxPart ||
      split.extension.size() > kMaxPart)
    return false;
  *parts = std::move(split);
  return true;
}

// The wide variants run the same split on the converted path, so the same length limit holds per
// wide character.
template <class Text>
bool PathPartsOf(const Text& path, Text* directory, Text* file_name) {
  PathParts<Text> parts;
  if (path.empty() || !SplitPath(path, &parts))
    return false;
  *directory = parts.directory;
  *file_name = parts.name + parts.extension;
  return true;
}

}  // namespace

std::string ProcessDirectory(uint32_t pid) {
  PathParts<std::string> parts;
  const std::string path = platform::ProcessImagePath(pid);
  if (path.empty() || !SplitPath(path, &parts))
    return std::string();
  return parts.directory;
}

bool ProcessPathParts(uint32_t pid, std::string* directory, std::string* file_name) {
  return PathPartsOf(platform::ProcessImagePath(pid), directory, file_name);
}

bool ProcessPathPartsW(uint32_t pid, std::wstring* directory, std::wstring* file_name) {
  return PathPartsOf(platform::Utf8ToWide(platform::ProcessImagePath(pid)), directory, file_name);
}

std::wstring ProcessDirectoryW(uint32_t pid) {
  std::wstring directory;
  std::wstring file_name;
  if (!ProcessPathPartsW(pid, &directory, &file_name))
    return std::wstring();
  return directory;
}

}  // namespace decoders_base
