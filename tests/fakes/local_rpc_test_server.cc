// A local RPC server for the transport's tests. It reports every call it gets
// as a line on stdout and takes commands on stdin.
//
//   local_rpc_test_server ENDPOINT [--uuid HEX32] [--version MAJOR.MINOR]
//                         [--bind-timeout MS] [--frame-timeout MS] [--root DIR]
//
// Serves the decoder interface unless told otherwise. Lines written:
//   listening | listen-failed STATUS
//   open NAME | open-refused NAME | process NAME | holding NAME
//   close NAME | rundown NAME | count N | stopped
// Channels named refuse* are not opened; a request on hold* waits for the
// command "release"; fail* requests fail, throw* requests raise.
// Commands: count, release, stop (end of input stops as well).
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>

#include "local_rpc/local_rpc.h"
#include "oop/decoder_rpc.h"
#include "platform/named_shared_memory.h"

namespace {

std::mutex out_mutex;

void Say(const std::string& line) {
  std::lock_guard<std::mutex> lock(out_mutex);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

struct Channel {
  std::string name;
};

class Handler : public local_rpc::RpcServerHandler {
 public:
  void* OpenChannel(const std::string& name) override {
    if (StartsWith(name, "refuse")) {
      Say("open-refused " + name);
      return nullptr;
    }
    Say("open " + name);
    return new Channel{name};
  }

  bool ProcessRequest(void* context) override {
    const std::string& name = static_cast<Channel*>(context)->name;
    if (StartsWith(name, "hold")) {
      Say("holding " + name);
      std::unique_lock<std::mutex> lock(mutex_);
      released_.wait(lock, [this] { return released_flag_; });
    }
    Say("process " + name);
    if (StartsWith(name, "throw"))
      throw std::runtime_error("asked to");
    return !StartsWith(name, "fail");
  }

  void CloseChannel(void* context) override {
    auto* channel = static_cast<Channel*>(context);
    Say("close " + channel->name);
    delete channel;
  }

  void Rundown(void* context) override {
    auto* channel = static_cast<Channel*>(context);
    Say("rundown " + channel->name);
    delete channel;
  }

  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_flag_ = true;
    released_.notify_all();
  }

 private:
  std::mutex mutex_;  // guards released_flag_
  std::condition_variable released_;
  bool released_flag_ = false;
};

bool ParseUuid(const char* hex, uint8_t* uuid) {
  if (std::strlen(hex) != 32)
    return false;
  for (int i = 0; i < 16; ++i) {
    char byte[3] = {hex[2 * i], hex[2 * i + 1], 0};
    char* end = nullptr;
    uuid[i] = static_cast<uint8_t>(std::strtoul(byte, &end, 16));
    if (*end != 0)
      return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ENDPOINT [options]\n", argv[0]);
    return 2;
  }
  local_rpc::RpcInterfaceId interface_id = rpc::kDecoderRpcInterface;
  local_rpc::RpcServer::Options options;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--uuid") {
      if (!ParseUuid(value, interface_id.uuid))
        return 2;
    } else if (flag == "--version") {
      unsigned major = 0, minor = 0;
      if (std::sscanf(value, "%u.%u", &major, &minor) != 2)
        return 2;
      interface_id.major = static_cast<uint16_t>(major);
      interface_id.minor = static_cast<uint16_t>(minor);
    } else if (flag == "--bind-timeout") {
      options.bind_timeout = std::chrono::milliseconds(std::atoi(value));
    } else if (flag == "--frame-timeout") {
      options.frame_timeout = std::chrono::milliseconds(std::atoi(value));
    } else if (flag == "--root") {
      platform::NamedSharedMemory::SetNameRootForTesting(value);
    } else {
      std::fprintf(stderr, "bad option %s\n", flag.c_str());
      return 2;
    }
  }

  Handler handler;
  local_rpc::RpcServer server(interface_id, &handler, options);
  const local_rpc::RpcStatus status = server.Listen(argv[1]);
  if (status != local_rpc::RpcStatus::kOk) {
    Say(std::string("listen-failed ") + local_rpc::RpcStatusName(status));
    return 3;
  }
  Say("listening");
  std::string command;
  while (std::getline(std::cin, command)) {
    if (command == "count") {
      Say("count " + std::to_string(server.LiveConnections()));
    } else if (command == "release") {
      handler.Release();
    } else if (command == "stop") {
      break;
    }
  }
  server.Stop();
  Say("stopped");
  return 0;
}
