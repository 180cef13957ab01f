/*
 * Builds the names of the shared kernel objects from process-wide parts: two hashes (of the user
 * name and the host directory), the sanitised directory, and the process start stamp.
 * InitObjectNames fills those parts once, and the name builders read them afterwards without a
 * lock. Most names are cut to 259 characters. The per-channel names start from a base that holds
 * the process id, the start stamp, the module path and a serial number.
 */
#include "oop/object_names.h"

#include <zlib.h>

#include <cstdio>
#include <mutex>

#include "decoder_interface/process_directory.h"
#include "platform/process.h"
#include "platform/process_times.h"
#include "platform/user_name.h"

namespace rpc {
namespace {

// The name of a user as the system would hand it to a 256-byte buffer.
constexpr size_t kMaxUserName = 255;

// Filled by a library's load-time code, which runs before the library's
// own static objects are constructed: so not a static object itself.
ObjectNameParts& Parts() {
  static ObjectNameParts* parts = new ObjectNameParts();
  return *parts;
}
// Guards the single filling of Parts() in InitObjectNames.
std::once_flag g_parts_once;

std::string Cut(std::string name) {
  // A name longer than 259 characters loses its tail.
  if (name.size() > kMaxCutName)
    name.resize(kMaxCutName);
  return name;
}

std::string Common(const ObjectNameParts& parts) {
  // Hashes 12 and 34 give "12_34".
  return std::to_string(parts.user_name_hash) + "_" + std::to_string(parts.directory_hash);
}

std::string FormatStamp(const platform::LocalTime& t) {
  char text[64];
  // `%.2i` pads each field with zeros to at least two digits, so day 7 and month 3 give "0703",
  // and `%.3i` gives milliseconds such as "045".
  std::snprintf(text, sizeof(text), "%.2i%.2i%.4i_%.2i%.2i%.2i%.3i", t.day, t.month, t.year, t.hour,
                t.minute, t.second, t.millisecond);
  return text;
}

// Directory and file name of the host's main module; both empty when they
// cannot be read.
void ModuleParts(std::string* directory, std::string* file_name) {
  decoders_base::ProcessPathParts(platform::CurrentProcessId(), directory, file_name);
}

}  // namespace

uint32_t NameHash(const uint8_t* bytes, uint32_t n) {
  // The running CRC starts at the length rather than 0, so both sides must use this same seed to
  // reach the same names.
  return static_cast<uint32_t>(crc32(n, bytes, n));
}

uint32_t NameHash(const std::string& text) {
  return NameHash(reinterpret_cast<const uint8_t*>(text.data()),
                  static_cast<uint32_t>(text.size()));
}

std::string Sanitized(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    // Only ASCII letters and digits are kept. Each other byte becomes one underscore, including
    // each byte of a multibyte character and any byte a signed char holds as negative, so the
    // length never changes.
    const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!keep)
      c = '_';
  }
  return out;
}

ObjectNameParts MakeObjectNameParts(const std::string& user_name,
                                    const std::string& directory,
                                    const platform::LocalTime* start_time) {
  ObjectNameParts parts;
  // An empty user name, or one longer than 255 characters, leaves the hash at 0.
  if (!user_name.empty() && user_name.size() <= kMaxUserName)
    parts.user_name_hash = NameHash(user_name);
  // An empty directory is replaced by kUnknownDirectory, both for the hash and for the sanitised
  // text.
  const std::string dir = directory.empty() ? std::string(kUnknownDirectory) : directory;
  parts.directory_hash = NameHash(dir);
  parts.sanitized_directory = Sanitized(dir);
  // Without a start time the stamp stays empty, so a channel base then holds two adjacent
  // underscores after the process id.
  if (start_time)
    parts.process_start_stamp = FormatStamp(*start_time);
  return parts;
}

void InitObjectNames() {
  // Only the first call fills the parts; any later call returns without changing them.
  std::call_once(g_parts_once, [] {
    const uint32_t pid = platform::CurrentProcessId();
    platform::LocalTime start{};
    const bool started = platform::ProcessStartTime(pid, &start);
    // When the start time cannot be read, null is passed and the stamp stays empty.
    Parts() = MakeObjectNameParts(platform::UserName(), decoders_base::ProcessDirectory(pid),
                                  started ? &start : nullptr);
  });
}

const ObjectNameParts& ProcessNameParts() {
  return Parts();
}

std::string MutexName(const ObjectNameParts& parts) {
  return Cut("lumo2_mut_" + Common(parts) + "_" + parts.sanitized_directory);
}

std::string ServerBlockName(const ObjectNameParts& parts) {
  return Cut("lumo2_server_sm_" + Common(parts) + "_" + parts.sanitized_directory);
}

std::string ClientRegistryName(const ObjectNameParts& parts) {
  return Cut("lumo2_control_sm_" + Common(parts) + "_" + parts.sanitized_directory);
}

std::string EndpointName(const ObjectNameParts& parts) {
  // This name is not cut and holds only the two hashes, without the directory.
  return "lumo2_rpc_" + Common(parts);
}

std::string ThreadControlName(uint64_t tid, const ObjectNameParts& parts) {
  return Cut("lum2_shshm_control_" + Common(parts) + "_" + parts.sanitized_directory + "_x_" +
             std::to_string(tid));
}

std::string ThreadDataName(uint64_t tid, uint32_t generation, const ObjectNameParts& parts) {
  return Cut("lum2_shshm_data_" + Common(parts) + "_" + parts.sanitized_directory + "_x_" +
             std::to_string(tid) + "_" + std::to_string(generation));
}

std::string ClientBlockName() {
  std::string directory;
  std::string file_name;
  ModuleParts(&directory, &file_name);
  // Reads the wall clock at each call, so calls in different milliseconds give different names.
  return ClientBlockName(ProcessNameParts(), platform::UtcMillisecondsSince1970(), directory,
                         file_name);
}

std::string ClientBlockName(const ObjectNameParts& parts,
                            uint64_t utc_milliseconds,
                            const std::string& directory,
                            const std::string& file_name) {
  return Cut("lumo2_client_sm_" + Common(parts) + "_" + std::to_string(utc_milliseconds) + "_" +
             Sanitized(file_name) + "_" + Sanitized(directory));
}

std::string ChannelBaseName(uint32_t serial) {
  std::string directory;
  std::string file_name;
  ModuleParts(&directory, &file_name);
  return ChannelBaseName(ProcessNameParts(), platform::CurrentProcessId(), directory, file_name,
                         serial);
}

// With process id 42, stamp S, directory "/a/", file "b" and serial 3, the result is
// "42_S__a__b_3". This name is not cut.
std::string ChannelBaseName(const ObjectNameParts& parts,
                            uint32_t pid,
                            const std::string& directory,
                            const std::string& file_name,
                            uint32_t serial) {
  // The directory keeps its trailing separator, so two underscores stand
  // between it and the file name.
  return std::to_string(pid) + "_" + parts.process_start_stamp + "_" +
         Sanitized(directory + "/" + file_name) + "_" + std::to_string(serial);
}

std::string ChannelControlName(const std::string& base_name) {
  return base_name + "_control";
}

std::string ChannelDataName(const std::string& base_name, uint32_t generation) {
  // Base "B" with generation 5 gives "B_data_5".
  return base_name + "_data_" + std::to_string(generation);
}

std::string ChannelOrThreadDataName(const std::string& base_name,
                                    uint64_t tid,
                                    uint32_t generation) {
  // A nonzero `tid` selects the per-thread name built from the process-wide parts, and `base_name`
  // is then ignored.
  return tid != 0 ? ThreadDataName(tid, generation) : ChannelDataName(base_name, generation);
}

}  // namespace rpc
