// A host that forks, for the tests of hosts that work out of process and
// fork. It loads the front library by name, as hosts do, and runs the
// commands that come on standard input, one answer line each:
//   get <type>            "get <index>" or "get null"
//   decode <i> <file>     SetBytes of the whole file (copied, new stream,
//                         stream mode), GetFrameInfo, then GetFrame until no
//                         picture is left: "decode <i> <status> <pictures>
//                         <hash>", the status of the first call that failed
//                         (0 when none did) and an FNV-1a hash of the pictures
//   release <i>           "release <i>"
//   child <c1>,<c2>,...   forks; the child runs the commands given, answering
//                         each with "child " and its usual answer, and ends
//                         with exit(0); then "child-exit <wait status>"
//   daemonise             forks; the parent ends with exit(0) at once, the
//                         child answers "daemon <pid>" once the parent has
//                         gone and reads the commands that follow
//   quit                  exit(0), as the end of input does
// Exit status 2 for a command it does not know, 3 when the front library or
// one of its exports cannot be found.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qellumo2/decoder_api.h"
#include "tools/host/decoder_exports.h"

namespace {

host::DecoderExports api;
// Never destroyed: a process may end holding decoders, which stay reachable.
std::vector<QL2Decoder>& handles = *new std::vector<QL2Decoder>();

QL2Decoder HandleAt(size_t i) {
  return i < handles.size() ? handles[i] : nullptr;
}

std::string Decode(size_t i, const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), {});
  QL2Decoder decoder = HandleAt(i);
  int32_t status =
      api.SetBytes(decoder, stream.data(), static_cast<uint32_t>(stream.size()), 1, 1, 0);
  int32_t width = 0, height = 0, format = 0;
  if (status == DEC_OK)
    status = api.GetFrameInfo(decoder, &width, &height, &format);
  int pictures = 0;
  uint64_t hash = 1469598103934665603u;
  if (status == DEC_OK) {
    std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 4 + 64, 0);
    for (;;) {
      const int32_t got =
          api.GetFrame(decoder, picture.data(), static_cast<uint32_t>(picture.size()));
      if (got == DEC_ERR_NOT_ENOUGH_DATA)
        break;
      if (got != DEC_OK) {
        status = got;
        break;
      }
      ++pictures;
      for (uint8_t b : picture)
        hash = (hash ^ b) * 1099511628211u;
    }
  }
  return "decode " + std::to_string(i) + " " + std::to_string(status) + " " +
         std::to_string(pictures) + " " + std::to_string(hash);
}

std::string RunScript(const std::string& script);

// One command; its answer line.
std::string Run(const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  if (command == "get") {
    int32_t type = 0;
    in >> type;
    QL2Decoder decoder = api.GetDecoder(type);
    if (!decoder)
      return "get null";
    handles.push_back(decoder);
    return "get " + std::to_string(handles.size() - 1);
  }
  if (command == "decode") {
    size_t i = 0;
    std::string file;
    in >> i >> file;
    return Decode(i, file);
  }
  if (command == "release") {
    size_t i = 0;
    in >> i;
    api.ReleaseDecoder(HandleAt(i));
    if (i < handles.size())
      handles[i] = nullptr;
    return "release " + std::to_string(i);
  }
  if (command == "child") {
    std::string script;
    std::getline(in >> std::ws, script);
    return RunScript(script);
  }
  if (command == "daemonise") {
    const pid_t parent = getpid();
    std::fflush(stdout);
    if (fork() != 0)
      std::exit(0);
    while (getppid() == parent)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return "daemon " + std::to_string(getpid());
  }
  if (command == "quit") {
    std::fflush(stdout);
    std::exit(0);
  }
  std::printf("unknown command %s\n", line.c_str());
  std::exit(2);
}

std::string RunScript(const std::string& script) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0)
    return "child-exit fork-failed";
  if (child == 0) {
    std::istringstream commands(script);
    for (std::string command; std::getline(commands, command, ',');)
      std::printf("child %s\n", Run(command).c_str());
    std::fflush(stdout);
    std::exit(0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return "child-exit " + std::to_string(status);
}

}  // namespace

int main() {
  if (!host::LoadDecoderExports("QelLumo2_64", &api, {})) {
    std::printf("error front library not found or export missing\n");
    return 3;
  }
  // Line by line, so that a test can follow.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  for (std::string line; std::getline(std::cin, line);) {
    if (!line.empty())
      std::printf("%s\n", Run(line).c_str());
  }
  return 0;
}
