// The client process's one link to the decoding server: it registers the
// process in the client registry, starts the server and waits until the
// server shows, through its server block, that it can serve.
#ifndef FRONT_RPC_SERVER_LINK_H_
#define FRONT_RPC_SERVER_LINK_H_

#include <cstdint>
#include <string>

#include "platform/named_mutex.h"
#include "platform/named_shared_memory.h"

namespace rpc {

// File names of the server program, looked for beside the host executable.
inline constexpr char kServerFileName64[] = "QelLumo2RPCServer_64.exe";
inline constexpr char kServerFileName[] = "QelLumo2RPCServer.exe";

class ServerLink {
 public:
  // What ConnectServer does once the process is registered.
  enum class Start {
    kAlways,     // starts a server, also while one runs, and waits for it
    kIfMissing,  // as EnsureServer: starts one only when none serves
  };

  // Connects at once (ConnectServer); see connected(). `hidden`: the server
  // is to run without a window (rpc_process 1); nothing differs here.
  explicit ServerLink(bool hidden, Start start = Start::kAlways);
  // Unmaps and closes the registry, closes the client block (the process's
  // sign of life ends), then the mutex. The registry entry stays.
  ~ServerLink();
  ServerLink(const ServerLink&) = delete;
  ServerLink& operator=(const ServerLink&) = delete;

  bool connected() const { return connected_; }
  bool hidden() const { return hidden_; }
  const std::string& client_name() const { return client_name_; }
  // False in a child made by fork: the link, and the registration it
  // stands for, are those of the process that made it.
  bool MadeInThisProcess() const;
  // False once the client block has lost its name: the object directory was
  // removed under the process (or the block by hand). The server then counts
  // the process as gone, and the registry and mutex the link holds are no
  // longer anybody else's. One status query.
  bool Registered() const { return !client_block_.NameRemoved(); }

  // Registers the process, starts a server and waits for it: up to 15 waits
  // of 1000 ms for the registry mutex, then up to 150 polls of the server
  // block (each a 100 ms mutex wait, a probe, and a 100 ms pause after a
  // failed probe). Waits are stated in milliseconds through Clock::Span.
  bool ConnectServer();
  // True when the server block can be opened; otherwise starts a server and
  // waits for it as ConnectServer does.
  bool EnsureServer();

  // Starts "QelLumo2RPCServer_64.exe" from the host executable's directory
  // when an entry of that name exists there, else "QelLumo2RPCServer.exe"
  // from the same directory, with no arguments and without waiting.
  static bool LaunchServer(bool hidden);

 private:
  // Probes the server block under the mutex, polling as ConnectServer's
  // second phase does.
  bool WaitForServer();

  bool hidden_;
  Start start_;
  uint64_t fork_generation_;  // of the process that made the link
  bool connected_ = false;
  platform::NamedSharedMemory client_block_;
  platform::NamedSharedMemory registry_mapping_;
  uint8_t* registry_view_ = nullptr;
  platform::NamedMutex registry_mutex_;
  std::string client_name_;
};

}  // namespace rpc

#endif  // FRONT_RPC_SERVER_LINK_H_
