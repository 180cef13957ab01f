// Round trip of an empty ProcessRequest between two processes over the local
// RPC transport, beside the plain round trip of a 16-byte message over a
// Unix stream socket pair between the same two processes, measured in the
// same run. Reports median, p10, p99 and mean of each and the ratio of the
// medians; nothing is asserted.
//
// The program starts itself a second time as the server (--serve).
// Environment: QL_BENCH_CALLS (calls per side, default 20000).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "local_rpc/local_rpc.h"
#include "oop/decoder_rpc.h"
#include "platform/process.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The server's end of the socket pair, as the child sees it.
constexpr int kPairFd = 3;
constexpr size_t kMessage = 16;

class EmptyHandler : public local_rpc::RpcServerHandler {
 public:
  void* OpenChannel(const std::string&) override { return this; }
  bool ProcessRequest(void*) override { return true; }
  void CloseChannel(void*) override {}
};

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0)
      return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool ReadAll(int fd, char* p, size_t n) {
  while (n > 0) {
    const ssize_t k = recv(fd, p, n, 0);
    if (k <= 0)
      return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// The server process: serves the endpoint, echoes messages on the pair until
// it closes, then stops.
int Serve(const char* endpoint) {
  EmptyHandler handler;
  local_rpc::RpcServer server(rpc::kDecoderRpcInterface, &handler);
  if (server.Listen(endpoint) != local_rpc::RpcStatus::kOk)
    return 1;
  char message[kMessage] = {'r'};
  if (!WriteAll(kPairFd, message, 1))
    return 1;
  while (ReadAll(kPairFd, message, kMessage) && WriteAll(kPairFd, message, kMessage)) {
  }
  server.Stop();
  return 0;
}

struct Figures {
  double median, p10, p99, mean;
};

Figures Summarise(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  const auto at = [&](double q) { return us[static_cast<size_t>(q * (us.size() - 1))]; };
  double sum = 0;
  for (const double v : us)
    sum += v;
  return {at(0.5), at(0.1), at(0.99), sum / us.size()};
}

void Print(const char* what, const Figures& f) {
  std::printf("%-34s median %7.2f us  p10 %7.2f us  p99 %7.2f us  mean %7.2f us\n", what, f.median,
              f.p10, f.p99, f.mean);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--serve")
    return Serve(argv[2]);

  const char* calls_text = std::getenv("QL_BENCH_CALLS");
  const int calls = calls_text ? std::max(100, std::atoi(calls_text)) : 20000;
  const std::string endpoint =
      "ncalrpc:lumo2_rpc_bench_" + std::to_string(platform::CurrentProcessId());

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], kPairFd);
  const std::string self = platform::ProcessImagePath(platform::CurrentProcessId());
  std::vector<std::string> args = {self, "--serve", endpoint};
  std::vector<char*> child_argv;
  for (auto& a : args)
    child_argv.push_back(a.data());
  child_argv.push_back(nullptr);
  pid_t child = -1;
  const int rc = posix_spawn(&child, self.c_str(), &actions, nullptr, child_argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pair[1]);
  const int fd = pair[0];
  char message[kMessage] = {};
  if (rc != 0 || !ReadAll(fd, message, 1)) {
    std::fprintf(stderr, "the server did not start\n");
    if (rc == 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    return 1;
  }

  bool ok = true;
  std::string text;
  local_rpc::RpcBindingHandle binding;
  local_rpc::RpcContextHandle context;
  ok = local_rpc::RpcStringBindingCompose(local_rpc::kRpcLocalProtocolSequence, endpoint, &text) ==
           local_rpc::RpcStatus::kOk &&
       local_rpc::RpcBindingFromStringBinding(text, &binding) == local_rpc::RpcStatus::kOk &&
       local_rpc::RpcEpResolveBinding(binding, rpc::kDecoderRpcInterface) ==
           local_rpc::RpcStatus::kOk &&
       local_rpc::OpenChannel(binding, "bench", &context) == local_rpc::RpcStatus::kOk && context;

  // Alternate blocks of both sides so that neither runs in calmer moments.
  std::vector<double> rpc_us, raw_us;
  rpc_us.reserve(calls);
  raw_us.reserve(calls);
  constexpr int kBlock = 500;
  for (int done = -kBlock; ok && done < calls; done += kBlock) {
    const bool warm_up = done < 0;
    for (int i = 0; i < kBlock && ok; ++i) {
      const auto start = Clock::now();
      ok = WriteAll(fd, message, kMessage) && ReadAll(fd, message, kMessage);
      if (!warm_up)
        raw_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    for (int i = 0; i < kBlock && ok; ++i) {
      const auto start = Clock::now();
      ok = local_rpc::ProcessRequest(context) == local_rpc::RpcStatus::kOk;
      if (!warm_up)
        rpc_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  }

  ok = local_rpc::CloseChannel(&context) == local_rpc::RpcStatus::kOk && ok;
  ok = local_rpc::RpcBindingFree(&binding) == local_rpc::RpcStatus::kOk && ok;
  close(fd);
  int status = 0;
  waitpid(child, &status, 0);
  if (!ok || rpc_us.empty() || raw_us.empty()) {
    std::fprintf(stderr, "a call failed\n");
    return 1;
  }
  const Figures rpc = Summarise(rpc_us);
  const Figures raw = Summarise(raw_us);
  std::printf("%zu round trips per side between two processes\n", rpc_us.size());
  Print("ProcessRequest (empty)", rpc);
  Print("baseline: 16-byte socket echo", raw);
  std::printf("ratio of medians %.2f; a decoder call through the server aims at under 50 us\n",
              rpc.median / raw.median);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
