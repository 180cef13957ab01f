// A host program for tests: loads the front library by name, as hosts do, and
// runs the commands given as arguments, printing one line per command:
//   pid                     "pid <pid>"
//   get <type>              "get <type> <index>" or "get <type> null"
//   params <i> <fmt> <thr>  "params <i> <status>" (bytes 12 to 63 of the record
//                           hold 12 to 63)
//   flags <copy> <new> <frame>  "flags": the flags of later bytes commands
//                           (at first 1 1 0)
//   bytes <i> <file>        "bytes <i> <status>" (the whole file)
//   zeros <i> <size>        "zeros <i> <status>": SetBytes of `size` zero bytes
//   info <i>                "info <i> <status> <width> <height> <format>"
//   fill <byte>             "fill": what later frame buffers hold at first (0)
//   frame <i> <size> [out]  "frame <i> <status> <text>": the picture's first bytes
//                           as text, and the whole buffer written to `out`
//   nullargs <i>            "nullargs <i>" and the results of SetParams, SetBytes,
//                           GetFrameInfo and GetFrame on handle i, each with one
//                           null pointer or zero size in turn
//   mapped                  "mapped <files>": the QelLumo2 libraries mapped
//   release <i>             "release <i>"
//   nulls                   "nulls <SetParams> <SetBytes> <GetFrameInfo> <GetFrame>"
//   parallel <type> <n>     GetDecoder(type) on n threads at once; the handles
//                           join the list: "parallel <type> <decoders made>"
//   place <from> <to>       copies a file (a library appearing while running)
//   unload                  "unload <status>": releases every handle still held and
//                           closes the front library (dlclose's result); no
//                           further export may be called
//   wait                    "wait": after a line has come on standard input
//   sleep <ms>              "sleep <ms>" once that time has passed
// Exit status 0 when every command could be run, 2 for a usage error, 3 when
// the front library or one of its exports cannot be found.
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qellumo2/decoder_api.h"
#include "tools/host/decoder_exports.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
  // Layouts that keep the front library in front/ below the host load it from there.
  host::DecoderExports api;
  platform::ModuleHandle front = nullptr;
  if (!host::LoadDecoderExports("QelLumo2_64", &api, {"front/"}, &front)) {
    std::printf("error front library not found or export missing\n");
    return 3;
  }

  std::vector<QL2Decoder> handles;
  int32_t flags[3] = {1, 1, 0};
  uint8_t fill = 0;
  auto handle_at = [&](const char* text) -> QL2Decoder {
    const size_t i = std::strtoul(text, nullptr, 10);
    return i < handles.size() ? handles[i] : nullptr;
  };
  for (int a = 1; a < argc; ++a) {
    const std::string command = argv[a];
    auto need = [&](int n) {
      if (a + n >= argc) {
        std::printf("usage error at %s\n", command.c_str());
        std::exit(2);
      }
    };
    if (command == "pid") {
      std::printf("pid %d\n", static_cast<int>(getpid()));
    } else if (command == "get") {
      need(1);
      const int32_t type = std::atoi(argv[++a]);
      QL2Decoder handle = api.GetDecoder(type);
      if (handle) {
        handles.push_back(handle);
        std::printf("get %d %zu\n", type, handles.size() - 1);
      } else {
        std::printf("get %d null\n", type);
      }
    } else if (command == "params") {
      need(3);
      const char* index = argv[++a];
      DecoderParams params{};
      params.output_format = std::atoi(argv[++a]);
      params.threads = std::atoi(argv[++a]);
      for (size_t i = 0; i < sizeof(params.reserved2); ++i)
        params.reserved2[i] = static_cast<uint8_t>(12 + i);
      std::printf("params %s %d\n", index, api.SetParams(handle_at(index), &params));
    } else if (command == "flags") {
      need(3);
      for (int32_t& flag : flags)
        flag = std::atoi(argv[++a]);
      std::printf("flags\n");
    } else if (command == "fill") {
      need(1);
      fill = static_cast<uint8_t>(std::atoi(argv[++a]));
      std::printf("fill\n");
    } else if (command == "bytes") {
      need(2);
      const char* index = argv[++a];
      const std::vector<uint8_t> data = ReadFile(argv[++a]);
      const int32_t status =
          api.SetBytes(handle_at(index), data.data(), static_cast<uint32_t>(data.size()), flags[0],
                       flags[1], flags[2]);
      std::printf("bytes %s %d\n", index, status);
    } else if (command == "zeros") {
      need(2);
      const char* index = argv[++a];
      const uint32_t size = static_cast<uint32_t>(std::strtoul(argv[++a], nullptr, 10));
      const std::vector<uint8_t> data(size, 0);
      const int32_t status =
          api.SetBytes(handle_at(index), data.data(), size, flags[0], flags[1], flags[2]);
      std::printf("zeros %s %d\n", index, status);
    } else if (command == "info") {
      need(1);
      const char* index = argv[++a];
      int32_t width = 0, height = 0, format = 0;
      const int32_t status = api.GetFrameInfo(handle_at(index), &width, &height, &format);
      std::printf("info %s %d %d %d %d\n", index, status, width, height, format);
    } else if (command == "frame") {
      need(2);
      const char* index = argv[++a];
      std::vector<uint8_t> picture(std::strtoul(argv[++a], nullptr, 10) + 1, fill);
      picture.back() = 0;
      const uint32_t size = static_cast<uint32_t>(picture.size() - 1);
      const int32_t status = api.GetFrame(handle_at(index), picture.data(), size);
      std::string text;
      for (size_t i = 0; i < size && i < 64 && picture[i] >= 0x20 && picture[i] < 0x7F; ++i)
        text.push_back(static_cast<char>(picture[i]));
      std::printf("frame %s %d %s\n", index, status, text.c_str());
      if (a + 1 < argc && argv[a + 1][0] == '/') {
        std::ofstream(argv[++a], std::ios::binary)
            .write(reinterpret_cast<const char*>(picture.data()), size);
      }
    } else if (command == "release") {
      need(1);
      const size_t i = std::strtoul(argv[++a], nullptr, 10);
      if (i < handles.size()) {
        api.ReleaseDecoder(handles[i]);
        handles[i] = nullptr;
      }
      std::printf("release %zu\n", i);
    } else if (command == "nulls") {
      api.ReleaseDecoder(nullptr);
      int32_t w = 0, h = 0, f = 0;
      uint8_t byte = 0;
      DecoderParams params{};
      std::printf("nulls %d %d %d %d\n", api.SetParams(nullptr, &params),
                  api.SetBytes(nullptr, &byte, 1, 1, 0, 0), api.GetFrameInfo(nullptr, &w, &h, &f),
                  api.GetFrame(nullptr, &byte, 1));
    } else if (command == "nullargs") {
      need(1);
      const char* index = argv[++a];
      QL2Decoder h = handle_at(index);
      int32_t w = 0, ht = 0, f = 0;
      uint8_t byte = 0;
      std::printf("nullargs %s %d %d %d %d %d %d %d %d\n", index, api.SetParams(h, nullptr),
                  api.SetBytes(h, nullptr, 1, 1, 0, 0), api.SetBytes(h, &byte, 0, 1, 0, 0),
                  api.GetFrameInfo(h, nullptr, &ht, &f), api.GetFrameInfo(h, &w, nullptr, &f),
                  api.GetFrameInfo(h, &w, &ht, nullptr), api.GetFrame(h, nullptr, 1),
                  api.GetFrame(h, &byte, 0));
    } else if (command == "mapped") {
      std::ifstream maps("/proc/self/maps");
      std::set<std::string> files;
      for (std::string line; std::getline(maps, line);) {
        const size_t slash = line.rfind('/');
        if (slash != std::string::npos && line.find("QelLumo2", slash) != std::string::npos)
          files.insert(line.substr(slash + 1));
      }
      std::string list;
      for (const std::string& file : files)
        list += (list.empty() ? "" : ",") + file;
      std::printf("mapped %s\n", list.c_str());
    } else if (command == "parallel") {
      need(2);
      const int32_t type = std::atoi(argv[++a]);
      std::vector<QL2Decoder> made(std::strtoul(argv[++a], nullptr, 10), nullptr);
      std::vector<std::thread> threads;
      for (QL2Decoder& slot : made)
        threads.emplace_back([&api, &slot, type] { slot = api.GetDecoder(type); });
      for (std::thread& thread : threads)
        thread.join();
      size_t count = 0;
      for (QL2Decoder handle : made) {
        if (handle) {
          handles.push_back(handle);
          ++count;
        }
      }
      std::printf("parallel %d %zu\n", type, count);
    } else if (command == "place") {
      need(2);
      const std::string from = argv[++a];
      const std::string to = argv[++a];
      std::ofstream(to, std::ios::binary) << std::ifstream(from, std::ios::binary).rdbuf();
      std::printf("place %s\n", to.c_str());
    } else if (command == "unload") {
      for (QL2Decoder& handle : handles) {
        if (handle)
          api.ReleaseDecoder(handle);
        handle = nullptr;
      }
      // The loader took the one reference this host holds.
      std::printf("unload %d\n", dlclose(front));
      front = nullptr;
      api = host::DecoderExports{};
    } else if (command == "wait") {
      std::string line;
      std::getline(std::cin, line);
      std::printf("wait\n");
    } else if (command == "sleep") {
      need(1);
      const int ms = std::atoi(argv[++a]);
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      std::printf("sleep %d\n", ms);
    } else {
      std::printf("usage error at %s\n", command.c_str());
      return 2;
    }
    std::fflush(stdout);
  }
  // A tidy host releases what it still holds.
  for (QL2Decoder handle : handles) {
    if (handle)
      api.ReleaseDecoder(handle);
  }
  return 0;
}
