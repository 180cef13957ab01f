// The local RPC transport between real processes: a test server program
// (fakes/local_rpc_test_server.cc) that reports every call it gets, clients
// in this process or in forked children, and raw connections that speak the
// wire format badly on purpose.
#include "local_rpc/local_rpc.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "local_rpc/wire.h"
#include "oop/decoder_rpc.h"
#include "peer_process.h"
#include "platform/named_shared_memory.h"

namespace {

using local_rpc::RpcBindingHandle;
using local_rpc::RpcContextHandle;
using local_rpc::RpcFrameHeader;
using local_rpc::RpcInterfaceId;
using local_rpc::RpcServer;
using local_rpc::RpcStatus;
using rpc::kDecoderRpcInterface;
using std::chrono::milliseconds;

// Bounds every wait for something that must happen; a hang shows as a
// failure instead of a stuck test. Never a speed check.
constexpr milliseconds kGuard{10000};

constexpr uid_t kOtherUid = 65534;

// The tree under which every directory of this test program lies (the
// user's runtime directory included), so that another run never meets it:
// open to others on its top level, as the other-user tests need.
const std::string& TestRoot() {
  static const std::string root = [] {
    char name[] = "/tmp/ql_rpc_XXXXXX";
    if (!mkdtemp(name) || chmod(name, 0755) != 0)
      throw std::runtime_error("mkdtemp");
    const std::string runtime = std::string(name) + "/run/user/" + std::to_string(geteuid());
    std::filesystem::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    return std::string(name);
  }();
  return root;
}

class TestRootEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { platform::NamedSharedMemory::SetNameRootForTesting(TestRoot()); }
  void TearDown() override {
    platform::NamedSharedMemory::SetNameRootForTesting("");
    std::filesystem::remove_all(TestRoot());
  }
};
[[maybe_unused]] ::testing::Environment* const kTestRoot =
    ::testing::AddGlobalTestEnvironment(new TestRootEnvironment);

// Where the server of this user listens at `endpoint`.
std::string SocketPath(const std::string& endpoint) {
  const std::string directory = platform::NamedSharedMemory::NameDirectory();
  return directory + "/" +
         local_rpc::RpcEndpointFileName(endpoint,
                                        sizeof(sockaddr_un::sun_path) - 2 - directory.size());
}

std::string NewEndpoint() {
  static int counter = 0;
  return "ncalrpc:lumo2_rpc_test_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

// The binding steps of a decoder proxy: compose, make, resolve.
RpcStatus Bind(const std::string& endpoint,
               RpcBindingHandle* binding,
               const RpcInterfaceId& interface_id = kDecoderRpcInterface) {
  std::string text;
  RpcStatus status =
      local_rpc::RpcStringBindingCompose(local_rpc::kRpcLocalProtocolSequence, endpoint, &text);
  if (status == RpcStatus::kOk)
    status = local_rpc::RpcBindingFromStringBinding(text, binding);
  if (status == RpcStatus::kOk)
    status = local_rpc::RpcEpResolveBinding(*binding, interface_id);
  return status;
}

// A bound client with one open channel.
struct Client {
  RpcBindingHandle binding;
  RpcContextHandle context;
};

::testing::AssertionResult Connect(const std::string& endpoint,
                                   const std::string& channel,
                                   Client* client) {
  const RpcStatus bound = Bind(endpoint, &client->binding);
  if (bound != RpcStatus::kOk)
    return ::testing::AssertionFailure() << "bind: " << local_rpc::RpcStatusName(bound);
  const RpcStatus opened = local_rpc::OpenChannel(client->binding, channel, &client->context);
  if (opened != RpcStatus::kOk || !client->context)
    return ::testing::AssertionFailure() << "open: " << local_rpc::RpcStatusName(opened);
  return ::testing::AssertionSuccess();
}

#define EXPECT_RPC(expected, call) \
  EXPECT_EQ(local_rpc::RpcStatusName(call), local_rpc::RpcStatusName(RpcStatus::expected))
#define ASSERT_RPC(expected, call) \
  ASSERT_EQ(local_rpc::RpcStatusName(call), local_rpc::RpcStatusName(RpcStatus::expected))

// The test server program and the lines it wrote so far. Its input is a
// socket, so a command to a dead server cannot raise SIGPIPE here (the tests
// need SIGPIPE at its default to catch a send without MSG_NOSIGNAL).
class ServerProcess {
 public:
  explicit ServerProcess(const std::string& endpoint, std::vector<std::string> options = {})
      : peer_(LOCAL_RPC_TEST_SERVER, WithEndpoint(endpoint, std::move(options))) {}

  // Waits until `line` has been written `times` times in all.
  bool WaitFor(const std::string& line, size_t times = 1) {
    const auto deadline = std::chrono::steady_clock::now() + kGuard;
    while (Seen(line) < times) {
      if (!ReadOne(deadline))
        return false;
    }
    return true;
  }

  // How often `line` was written so far. A line the handler wrote before
  // the reply to a call is there once the call has returned.
  size_t Seen(const std::string& line) {
    Drain();
    size_t n = 0;
    for (const auto& l : lines_)
      n += l == line;
    return n;
  }

  // Lines of a kind ("open", "process", ...) seen so far.
  size_t SeenKind(const std::string& kind) {
    Drain();
    size_t n = 0;
    for (const auto& l : lines_)
      n += l.rfind(kind + " ", 0) == 0;
    return n;
  }

  void Command(const std::string& command) { peer_.Send(command); }

  // The server's count of live connections; -1 when it does not answer.
  int Count() {
    const size_t from = lines_.size();
    Command("count");
    const auto deadline = std::chrono::steady_clock::now() + kGuard;
    for (;;) {
      for (size_t i = from; i < lines_.size(); ++i) {
        if (lines_[i].rfind("count ", 0) == 0)
          return std::stoi(lines_[i].substr(6));
      }
      if (!ReadOne(deadline))
        return -1;
    }
  }

  // Waits until the count of live connections is `n`.
  bool WaitCount(int n) {
    const auto deadline = std::chrono::steady_clock::now() + kGuard;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Count() == n)
        return true;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  }

  // Asks the server to stop and gives its wait status (-1 when it did not
  // end on its own).
  int Stop() {
    Command("stop");
    if (!WaitFor("stopped"))
      return -1;
    return peer_.Wait(static_cast<int>(kGuard.count()));
  }

  void Kill() { peer_.Kill(); }

  std::string Log() const {
    std::string all;
    for (const auto& l : lines_)
      all += l + "\n";
    return all;
  }

 private:
  static std::vector<std::string> WithEndpoint(const std::string& endpoint,
                                               std::vector<std::string> options) {
    options.insert(options.begin(), endpoint);
    options.push_back("--root");
    options.push_back(TestRoot());
    return options;
  }

  void Drain() {
    while (ReadOne(std::chrono::steady_clock::now())) {
    }
  }

  // Reads the next line the server wrote; false at its end or the deadline
  // (a line written already is read even past the deadline).
  bool ReadOne(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    const std::string line =
        peer_.ReadLine(static_cast<int>(std::max<milliseconds::rep>(0, left.count())));
    if (line == "<timeout>" || line == "<eof>")
      return false;
    lines_.push_back(line);
    return true;
  }

  ql_test::PeerProcess peer_;
  std::vector<std::string> lines_;
};

// A connection that speaks the wire format directly.
class RawConnection {
 public:
  // Connects to the socket file at `path`; errno tells why when it could not.
  explicit RawConnection(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      const int error = errno;
      close(fd_);
      fd_ = -1;
      errno = error;
    }
  }
  ~RawConnection() {
    if (fd_ >= 0)
      close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }

  bool Send(const std::string& bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  enum class Got { kReply, kClosed, kNothing };
  // The next reply, or the end of the connection, within kGuard.
  Got Read(RpcFrameHeader* reply) {
    size_t got = 0;
    char* p = reinterpret_cast<char*>(reply);
    while (got < sizeof(*reply)) {
      pollfd pfd{fd_, POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(kGuard.count())) <= 0)
        return Got::kNothing;
      const ssize_t n = recv(fd_, p + got, sizeof(*reply) - got, 0);
      if (n <= 0)
        return Got::kClosed;
      got += static_cast<size_t>(n);
    }
    return Got::kReply;
  }

  // Sends one frame and reads its reply: its status, or "closed" or "nothing".
  std::string Exchange(const std::string& frame, uint64_t* context = nullptr) {
    if (!Send(frame))
      return "send failed";
    RpcFrameHeader reply{};
    switch (Read(&reply)) {
      case Got::kReply:
        if (context)
          *context = reply.context;
        return local_rpc::RpcStatusName(static_cast<RpcStatus>(reply.code));
      case Got::kClosed:
        return "closed";
      case Got::kNothing:
        break;
    }
    return "nothing";
  }

 private:
  int fd_ = -1;
};

std::string Frame(uint32_t code,
                  uint32_t length,
                  uint64_t context,
                  const std::string& payload = "") {
  const RpcFrameHeader header{code, length, context};
  return std::string(reinterpret_cast<const char*>(&header), sizeof(header)) + payload;
}

std::string Open(const std::string& name) {
  return Frame(local_rpc::kRpcOpenChannel, static_cast<uint32_t>(name.size()), 0, name);
}

std::string BindFrame(const RpcInterfaceId& id = kDecoderRpcInterface,
                      uint32_t version = local_rpc::kRpcWireVersion) {
  local_rpc::RpcBindPayload bind{};
  bind.wire_version = version;
  std::memcpy(bind.uuid, id.uuid, sizeof(bind.uuid));
  bind.major = id.major;
  bind.minor = id.minor;
  return Frame(local_rpc::kRpcBindCode, sizeof(bind), 0,
               std::string(reinterpret_cast<const char*>(&bind), sizeof(bind)));
}

// A forked child that runs `body`, which returns 0 when it got where it
// should, else a code the parent reports, and may write one byte to `ready`
// for the parent to wait for. A child that `stays` then waits to be killed;
// otherwise it exits with the body's code.
class Child {
 public:
  explicit Child(const std::function<int(int ready)>& body, bool stays = true) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const int code = body(fds[1]);
      if (code != 0 || !stays)
        _exit(code);
      for (;;)
        pause();
    }
    close(fds[1]);
    ready_ = fds[0];
  }
  ~Child() {
    Kill();
    close(ready_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // True once the body said it is ready; false when it ended or never did.
  bool WaitReady() {
    pollfd p{ready_, POLLIN, 0};
    char byte = 0;
    return poll(&p, 1, static_cast<int>(kGuard.count())) == 1 && read(ready_, &byte, 1) == 1;
  }

  // Exit code of a body that ended on its own, or -1.
  int Finish() {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_)
      return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void Kill() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int ready_ = -1;
};

void SayReady(int fd) {
  const char byte = 'r';
  [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);
}

bool BecomeOtherUser() {
  return setgroups(0, nullptr) == 0 && setgid(kOtherUid) == 0 && setuid(kOtherUid) == 0 &&
         geteuid() == kOtherUid;
}

// ---------------------------------------------------------------------------

TEST(LocalRpc_StringBinding, ComposeAndParse) {
  struct Case {
    const char* protocol_sequence;
    std::string endpoint;
    RpcStatus status;
  };
  const Case compose[] = {
      {"ncalrpc", "ncalrpc:lumo2_rpc_1_2", RpcStatus::kOk},
      {"ncacn_ip_tcp", "x", RpcStatus::kProtocolSequenceNotSupported},
      {"ncalrpc", "", RpcStatus::kInvalidStringBinding},
      {"ncalrpc", "a]b", RpcStatus::kInvalidStringBinding},
      {"ncalrpc", "a,b", RpcStatus::kInvalidStringBinding},
      {"ncalrpc", std::string("a\0b", 3), RpcStatus::kInvalidStringBinding},
  };
  for (const auto& c : compose) {
    SCOPED_TRACE(c.endpoint);
    std::string text = "unchanged";
    EXPECT_EQ(local_rpc::RpcStatusName(
                  local_rpc::RpcStringBindingCompose(c.protocol_sequence, c.endpoint, &text)),
              local_rpc::RpcStatusName(c.status));
    if (c.status == RpcStatus::kOk)
      EXPECT_EQ(text, "ncalrpc:[ncalrpc:lumo2_rpc_1_2]");
    else
      EXPECT_EQ(text, "unchanged");
  }

  const std::pair<const char*, RpcStatus> parse[] = {
      {"ncalrpc:[ncalrpc:lumo2_rpc_1_2]", RpcStatus::kOk},
      {"ncalrpc:host[x]", RpcStatus::kInvalidStringBinding},
      {"ncalrpc:[x", RpcStatus::kInvalidStringBinding},
      {"ncalrpc:[]", RpcStatus::kInvalidStringBinding},
      {"ncalrpc:[a]b]", RpcStatus::kInvalidStringBinding},
      {"ncalrpc", RpcStatus::kInvalidStringBinding},
      {"ncacn_np:[x]", RpcStatus::kProtocolSequenceNotSupported},
  };
  for (const auto& [text, status] : parse) {
    SCOPED_TRACE(text);
    RpcBindingHandle binding;
    EXPECT_EQ(local_rpc::RpcStatusName(local_rpc::RpcBindingFromStringBinding(text, &binding)),
              local_rpc::RpcStatusName(status));
    EXPECT_EQ(binding != nullptr, status == RpcStatus::kOk);
  }

  // A binding that was never resolved carries no calls; freeing empties it.
  RpcBindingHandle binding;
  ASSERT_RPC(kOk, local_rpc::RpcBindingFromStringBinding("ncalrpc:[x]", &binding));
  RpcContextHandle context;
  EXPECT_RPC(kInvalidBinding, local_rpc::OpenChannel(binding, "a", &context));
  EXPECT_RPC(kOk, local_rpc::RpcBindingFree(&binding));
  EXPECT_EQ(binding, nullptr);
  EXPECT_RPC(kInvalidBinding, local_rpc::RpcBindingFree(&binding));
  EXPECT_RPC(kInvalidBinding, local_rpc::RpcEpResolveBinding(binding, kDecoderRpcInterface));
}

TEST(LocalRpc_Address, EscapedAndLongNamesHashedWithinTheLimit) {
  EXPECT_EQ(local_rpc::RpcEndpointFileName("ncalrpc:lumo2_rpc_1_2", 80), "r-ncalrpc:lumo2_rpc_1_2");
  EXPECT_EQ(local_rpc::RpcEndpointFileName(std::string("a b%\x01\x7f/..", 9), 80),
            "r-a%20b%25%01%7f%2f..");

  const std::string base(300, 'x');
  for (const size_t limit : {size_t{80}, size_t{30}, size_t{1}}) {
    SCOPED_TRACE(limit);
    const std::string a = local_rpc::RpcEndpointFileName(base + "1", limit);
    const std::string b = local_rpc::RpcEndpointFileName(base + "2", limit);
    EXPECT_EQ(a.size(), std::max(limit, local_rpc::kRpcMinFileNameRoom));
    EXPECT_NE(a, b);
    EXPECT_EQ(a.rfind("r-xxxx", 0), 0u);
  }
  // The kept start never ends inside an escape.
  for (size_t pad = 0; pad < 3; ++pad) {
    const std::string escaped =
        local_rpc::RpcEndpointFileName(std::string(pad, 'y') + std::string(200, '%'), 80);
    const std::string kept = escaped.substr(0, escaped.find('#'));
    EXPECT_EQ((kept.size() - (std::string("r-").size() + pad)) % 3, 0u) << escaped;
  }
}

TEST(LocalRpc_Calls, OpenProcessCloseThroughARealServer) {
  const std::string endpoint = NewEndpoint();
  ServerProcess server(endpoint);
  ASSERT_TRUE(server.WaitFor("listening"));

  Client client;
  ASSERT_TRUE(Connect(endpoint, "chan_0", &client));
  for (int i = 0; i < 3; ++i)
    EXPECT_RPC(kOk, local_rpc::ProcessRequest(client.context));
  EXPECT_EQ(server.Seen("open chan_0"), 1u);
  EXPECT_EQ(server.Seen("process chan_0"), 3u) << server.Log();

  // A second channel on the same binding is a context of its own.
  RpcContextHandle second;
  ASSERT_RPC(kOk, local_rpc::OpenChannel(client.binding, "chan_1", &second));
  EXPECT_RPC(kOk, local_rpc::ProcessRequest(second));
  EXPECT_RPC(kOk, local_rpc::CloseChannel(&second));
  EXPECT_EQ(second, nullptr);
  EXPECT_RPC(kNullContext, local_rpc::CloseChannel(&second));
  EXPECT_RPC(kOk, local_rpc::ProcessRequest(client.context));
  EXPECT_TRUE(server.WaitFor("close chan_1"));

  // A handler that fails or raises fails that call only.
  RpcContextHandle failing;
  ASSERT_RPC(kOk, local_rpc::OpenChannel(client.binding, "fail_0", &failing));
  EXPECT_RPC(kServerFault, local_rpc::ProcessRequest(failing));
  RpcContextHandle raising;
  ASSERT_RPC(kOk, local_rpc::OpenChannel(client.binding, "throw_0", &raising));
  EXPECT_RPC(kServerFault, local_rpc::ProcessRequest(raising));
  EXPECT_RPC(kOk, local_rpc::ProcessRequest(client.context));

  // The context keeps its connection after the binding is freed.
  EXPECT_RPC(kOk, local_rpc::RpcBindingFree(&client.binding));
  EXPECT_RPC(kOk, local_rpc::ProcessRequest(client.context));
  EXPECT_RPC(kOk, local_rpc::CloseChannel(&client.context));
  EXPECT_TRUE(server.WaitFor("close chan_0"));
  failing.reset();
  raising.reset();
  // The last handle gone, the connection ends and what it left open is run
  // down.
  EXPECT_TRUE(server.WaitFor("rundown fail_0"));
  EXPECT_TRUE(server.WaitFor("rundown throw_0"));
  EXPECT_TRUE(server.WaitCount(0));
  EXPECT_EQ(server.Seen("rundown chan_0"), 0u);
  EXPECT_EQ(server.Stop(), 0) << server.Log();
}

TEST(LocalRpc_Calls, NullContextFailsAtOnceAndTheNextOpenTriesAgain) {
  const std::string endpoint = NewEndpoint();
  ServerProcess server(endpoint);
  ASSERT_TRUE(server.WaitFor("listening"));

  RpcBindingHandle binding;
  ASSERT_RPC(kOk, Bind(endpoint, &binding));
  RpcContextHandle context;
  ASSERT_RPC(kOk, local_rpc::OpenChannel(binding, "refuse_0", &context));
  EXPECT_EQ(context, nullptr);
  EXPECT_RPC(kNullContext, local_rpc::ProcessRequest(context));
  EXPECT_RPC(kNullContext, local_rpc::CloseChannel(&context));
  EXPECT_RPC(kNullContext, local_rpc::CloseChannel(nullptr));

  ASSERT_RPC(kOk, local_rpc::OpenChannel(binding, "chan_0", &context));
  ASSERT_NE(context, nullptr);
  EXPECT_RPC(kOk, local_rpc::ProcessRequest(context));
  // A refused open replaces the context with null, as the proxy expects.
  ASSERT_RPC(kOk, local_rpc::OpenChannel(binding, "refuse_1", &context));
  EXPECT_EQ(context, nullptr);
  // Names the server must not get: too long, or with a NUL in them.
  const std::string too_long(local_rpc::kRpcMaxChannelNameLength + 1, 'n');
  EXPECT_RPC(kBadStubData, local_rpc::OpenChannel(binding, too_long, &context));
  EXPECT_RPC(kBadStubData, local_rpc::OpenChannel(binding, std::string("a\0b", 3), &context));
  const std::string longest(local_rpc::kRpcMaxChannelNameLength, 'n');
  EXPECT_RPC(kOk, local_rpc::OpenChannel(binding, longest, &context));
  EXPECT_NE(context, nullptr);

  EXPECT_EQ(server.Seen("open-refused refuse_0"), 1u);
  EXPECT_EQ(server.SeenKind("process"), 1u) << server.Log();
  // The context the client forgot is run down with its connection.
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(server.Seen("rundown chan_0"), 1u);
}

TEST(LocalRpc_Bind, AnotherInterfaceOrVersionIsRefused) {
  const std::string endpoint = NewEndpoint();
  RpcBindingHandle binding;
  EXPECT_RPC(kServerUnavailable, Bind(endpoint, &binding));

  ServerProcess server(endpoint);
  ASSERT_TRUE(server.WaitFor("listening"));
  RpcInterfaceId other_uuid = kDecoderRpcInterface;
  other_uuid.uuid[15] ^= 1;
  const RpcInterfaceId refused[] = {
      other_uuid,
      {{}, 1, 0},
      {{0xb1, 0xd8, 0x82, 0x44, 0xed, 0x44, 0x48, 0xb3, 0x9b, 0xf5, 0x88, 0x75, 0xef, 0xe6, 0x55,
        0x90},
       2,
       0},
      {{0xb1, 0xd8, 0x82, 0x44, 0xed, 0x44, 0x48, 0xb3, 0x9b, 0xf5, 0x88, 0x75, 0xef, 0xe6, 0x55,
        0x90},
       1,
       1},
      {{0xb1, 0xd8, 0x82, 0x44, 0xed, 0x44, 0x48, 0xb3, 0x9b, 0xf5, 0x88, 0x75, 0xef, 0xe6, 0x55,
        0x90},
       0,
       0},
  };
  for (const auto& id : refused) {
    SCOPED_TRACE(std::to_string(id.major) + "." + std::to_string(id.minor));
    RpcBindingHandle refused_binding;
    EXPECT_RPC(kUnknownInterface, Bind(endpoint, &refused_binding, id));
    RpcContextHandle context;
    EXPECT_RPC(kInvalidBinding, local_rpc::OpenChannel(refused_binding, "x", &context));
  }
  // A refused binding may be resolved again, with the right interface.
  ASSERT_RPC(kOk, local_rpc::RpcBindingFromStringBinding("ncalrpc:[" + endpoint + "]", &binding));
  EXPECT_RPC(kUnknownInterface, local_rpc::RpcEpResolveBinding(binding, other_uuid));
  EXPECT_RPC(kOk, local_rpc::RpcEpResolveBinding(binding, kDecoderRpcInterface));
  EXPECT_RPC(kOk, local_rpc::RpcEpResolveBinding(binding, kDecoderRpcInterface));
  EXPECT_TRUE(server.WaitCount(1));
  EXPECT_EQ(server.SeenKind("open"), 0u);
  EXPECT_EQ(server.Stop(), 0);

  // The server checks the interface it was given, not a fixed one.
  const std::string endpoint2 = NewEndpoint();
  ServerProcess other(endpoint2,
                      {"--uuid", "00112233445566778899aabbccddeeff", "--version", "3.7"});
  ASSERT_TRUE(other.WaitFor("listening"));
  RpcBindingHandle decoder_client;
  EXPECT_RPC(kUnknownInterface, Bind(endpoint2, &decoder_client));
  const RpcInterfaceId its_own = {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa,
                                   0xbb, 0xcc, 0xdd, 0xee, 0xff},
                                  3,
                                  7};
  RpcBindingHandle own_client;
  EXPECT_RPC(kOk, Bind(endpoint2, &own_client, its_own));
  EXPECT_EQ(other.Stop(), 0);
}

TEST(LocalRpc_Rundown, KilledClientHasEveryOpenContextRunDown) {
  const std::string endpoint = NewEndpoint();
  ServerProcess server(endpoint);
  ASSERT_TRUE(server.WaitFor("listening"));

  Child client([&](int ready) {
    Client c;
    if (!Connect(endpoint, "k_closed", &c) || local_rpc::CloseChannel(&c.context) != RpcStatus::kOk)
      return 1;
    RpcContextHandle k1, k2;
    if (local_rpc::OpenChannel(c.binding, "k1", &k1) != RpcStatus::kOk ||
        local_rpc::OpenChannel(c.binding, "k2", &k2) != RpcStatus::kOk ||
        local_rpc::ProcessRequest(k1) != RpcStatus::kOk)
      return 2;
    SayReady(ready);
    return 0;
  });
  ASSERT_TRUE(client.WaitReady());
  // Another client of the same server keeps its own context through it.
  Client other;
  ASSERT_TRUE(Connect(endpoint, "other", &other));
  client.Kill();

  EXPECT_TRUE(server.WaitFor("rundown k1"));
  EXPECT_TRUE(server.WaitFor("rundown k2"));
  EXPECT_TRUE(server.WaitCount(1));
  EXPECT_EQ(server.Seen("close k_closed"), 1u);
  EXPECT_EQ(server.Seen("rundown k_closed"), 0u);
  EXPECT_RPC(kOk, local_rpc::ProcessRequest(other.context));
  EXPECT_EQ(server.Seen("rundown other"), 0u) << server.Log();
  EXPECT_EQ(server.Stop(), 0);
}

TEST(LocalRpc_Rundown, ClientKilledDuringAHeldCall) {
  const std::string endpoint = NewEndpoint();
  ServerProcess server(endpoint);
  ASSERT_TRUE(server.WaitFor("listening"));

  Child client([&](int ready) {
    Client c;
    if (!Connect(endpoint, "hold_c", &c))
      return 1;
    SayReady(ready);
    // Killed inside the call: it never returns.
    static_cast<void>(local_rpc::ProcessRequest(c.context));
    return 0;
  });
  ASSERT_TRUE(client.WaitReady());
  ASSERT_TRUE(server.WaitFor("holding hold_c"));
  // A call held in one connection holds up no other.
  Client other;
  ASSERT_TRUE(Connect(endpoint, "other", &other));
  EXPECT_RPC(kOk, local_rpc::ProcessRequest(other.context));

  client.Kill();
  server.Command("release");
  // The reply goes to a client that is gone: the server notices, runs the
  // context down and lives on.
  EXPECT_TRUE(server.WaitFor("rundown hold_c"));
  EXPECT_RPC(kOk, local_rpc::ProcessRequest(other.context));
  EXPECT_TRUE(server.WaitCount(1));
  EXPECT_EQ(server.Stop(), 0) << server.Log();
}

TEST(LocalRpc_ServerDeath, CallInProgressFailsAtOnceAndEveryLaterCallFails) {
  const std::string endpoint = NewEndpoint();
  auto server = std::make_unique<ServerProcess>(endpoint);
  ASSERT_TRUE(server->WaitFor("listening"));

  Client held;
  ASSERT_TRUE(Connect(endpoint, "hold_s", &held));
  RpcContextHandle idle;
  ASSERT_RPC(kOk, local_rpc::OpenChannel(held.binding, "idle", &idle));
  auto call =
      std::async(std::launch::async, [&] { return local_rpc::ProcessRequest(held.context); });
  ASSERT_TRUE(server->WaitFor("holding hold_s"));
  server->Kill();
  ASSERT_EQ(call.wait_for(kGuard), std::future_status::ready);
  EXPECT_RPC(kCallFailed, call.get());

  // No call on that connection ever succeeds again, and none waits.
  EXPECT_RPC(kCallFailed, local_rpc::ProcessRequest(held.context));
  EXPECT_RPC(kCallFailed, local_rpc::ProcessRequest(idle));
  RpcContextHandle later;
  EXPECT_RPC(kCallFailed, local_rpc::OpenChannel(held.binding, "later", &later));
  EXPECT_EQ(later, nullptr);
  EXPECT_RPC(kCallFailed, local_rpc::CloseChannel(&idle));
  EXPECT_EQ(idle, nullptr);
  EXPECT_RPC(kOk, local_rpc::RpcEpResolveBinding(held.binding, kDecoderRpcInterface));
  EXPECT_RPC(kCallFailed, local_rpc::ProcessRequest(held.context));

  // The killed server left its socket file, where nobody listens; a new
  // server replaces it at once, and a new binding works.
  server.reset();
  struct stat left {};
  ASSERT_EQ(lstat(SocketPath(endpoint).c_str(), &left), 0);
  EXPECT_TRUE(S_ISSOCK(left.st_mode));
  ServerProcess restarted(endpoint);
  ASSERT_TRUE(restarted.WaitFor("listening"));
  Client fresh;
  ASSERT_TRUE(Connect(endpoint, "fresh", &fresh));
  EXPECT_RPC(kOk, local_rpc::ProcessRequest(fresh.context));
  EXPECT_RPC(kCallFailed, local_rpc::ProcessRequest(held.context));
  EXPECT_EQ(restarted.Stop(), 0);
}

TEST(LocalRpc_ServerDeath, IdleServerKilledFailsTheNextCallWithoutSignal) {
  // SIGPIPE is at its default here: a send without MSG_NOSIGNAL to the dead
  // server would end this test program.
  struct sigaction action {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &action), 0);
  ASSERT_EQ(action.sa_handler, SIG_DFL);

  const std::string endpoint = NewEndpoint();
  ServerProcess server(endpoint);
  ASSERT_TRUE(server.WaitFor("listening"));
  Client client;
  ASSERT_TRUE(Connect(endpoint, "idle", &client));
  EXPECT_RPC(kOk, local_rpc::ProcessRequest(client.context));
  server.Kill();
  EXPECT_RPC(kCallFailed, local_rpc::ProcessRequest(client.context));
  EXPECT_RPC(kCallFailed, local_rpc::ProcessRequest(client.context));
  EXPECT_RPC(kCallFailed, local_rpc::CloseChannel(&client.context));
  // The socket file it left goes with the sweep of abandoned names.
  struct stat left {};
  ASSERT_EQ(lstat(SocketPath(endpoint).c_str(), &left), 0);
  EXPECT_GE(platform::NamedSharedMemory::RemoveAbandonedNames(), 1u);
  EXPECT_NE(lstat(SocketPath(endpoint).c_str(), &left), 0);
}

TEST(LocalRpc_Isolation, ContextsOfOneConnectionAreOutOfReachOfAnother) {
  const std::string endpoint = NewEndpoint();
  ServerProcess server(endpoint);
  ASSERT_TRUE(server.WaitFor("listening"));

  Client a, b;
  ASSERT_TRUE(Connect(endpoint, "a", &a));
  ASSERT_TRUE(Connect(endpoint, "b", &b));
  EXPECT_RPC(kOk, local_rpc::ProcessRequest(a.context));
  EXPECT_RPC(kOk, local_rpc::ProcessRequest(b.context));
  EXPECT_RPC(kOk, local_rpc::ProcessRequest(a.context));

  // A third connection guesses ids; none reaches a or b.
  RawConnection guesser(SocketPath(endpoint));
  ASSERT_TRUE(guesser.connected());
  ASSERT_EQ(guesser.Exchange(BindFrame()), "kOk");
  EXPECT_EQ(guesser.Exchange(Frame(local_rpc::kRpcProcessRequest, 0, 0)), "kNullContext");
  for (uint64_t id : {1ull, 2ull, 3ull, 16ull, ~0ull}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(guesser.Exchange(Frame(local_rpc::kRpcProcessRequest, 0, id)), "kContextMismatch");
    EXPECT_EQ(guesser.Exchange(Frame(local_rpc::kRpcCloseChannel, 0, id)), "kContextMismatch");
  }
  // Its own first context may carry the same number as theirs; it is its own.
  uint64_t id = 0;
  ASSERT_EQ(guesser.Exchange(Open("c"), &id), "kOk");
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(guesser.Exchange(Frame(local_rpc::kRpcProcessRequest, 0, id)), "kOk");
  EXPECT_TRUE(server.WaitFor("process c"));

  EXPECT_RPC(kOk, local_rpc::ProcessRequest(a.context));
  EXPECT_RPC(kOk, local_rpc::ProcessRequest(b.context));
  EXPECT_EQ(server.Seen("process a"), 3u) << server.Log();
  EXPECT_EQ(server.Seen("process b"), 2u);
  EXPECT_EQ(server.SeenKind("close"), 0u);
  EXPECT_EQ(server.Stop(), 0);
}

// Frames no client of ours sends. After each, a proper client is still
// served, and a hostile connection that is dropped has its context run down.
TEST(LocalRpc_Hostile, BadFramesAreRefusedAndTheServerServesOn) {
  const std::string endpoint = NewEndpoint();
  ServerProcess server(endpoint, {"--bind-timeout", "1000", "--frame-timeout", "500"});
  ASSERT_TRUE(server.WaitFor("listening"));
  const uint32_t kLimit = static_cast<uint32_t>(local_rpc::kRpcMaxChannelNameLength);

  struct Case {
    const char* what;
    bool bound;          // binds and opens a channel first
    std::string frame;   // what it sends then
    const char* answer;  // the reply, "closed" or (for an open connection) "kOk" after it
    bool stays_open;
  };
  const std::string half_header = Frame(local_rpc::kRpcProcessRequest, 0, 1).substr(0, 8);
  const Case cases[] = {
      {"garbage instead of a bind", false, std::string(16, '\xa5'), "kProtocolError", false},
      {"bind of an absurd length", false, Frame(local_rpc::kRpcBindCode, 0xFFFFFFFF, 0),
       "kProtocolError", false},
      {"bind of another wire version", false, BindFrame(kDecoderRpcInterface, 99), "kProtocolError",
       false},
      {"request before the bind", false, Open("early"), "kProtocolError", false},
      {"bind cut short", false, BindFrame().substr(0, 20), "closed", false},
      {"nothing at all", false, "", "closed", false},
      {"second bind", true, BindFrame(), "kProtocolError", false},
      {"name beyond the limit", true, Frame(local_rpc::kRpcOpenChannel, kLimit + 1, 0),
       "kProtocolError", false},
      {"name of an absurd length", true, Frame(local_rpc::kRpcOpenChannel, 0xFFFFFFFF, 0),
       "kProtocolError", false},
      {"open with a context", true, Frame(local_rpc::kRpcOpenChannel, 1, 1, "x"), "kProtocolError",
       false},
      {"request with a payload", true, Frame(local_rpc::kRpcProcessRequest, 4, 1, "abcd"),
       "kProtocolError", false},
      {"close with a payload", true, Frame(local_rpc::kRpcCloseChannel, 4, 1, "abcd"),
       "kProtocolError", false},
      {"unknown procedure with a payload", true, Frame(7, 8, 0, "12345678"), "kProtocolError",
       false},
      {"header cut short", true, half_header, "closed", false},
      {"name cut short", true, Frame(local_rpc::kRpcOpenChannel, 100, 0, "0123456789"), "closed",
       false},
      {"unknown procedure", true, Frame(3, 0, 0), "kUnknownProcedure", true},
      {"unknown procedure, all ones", true, Frame(0xFFFFFFFF, 0, ~0ull), "kUnknownProcedure", true},
      {"name with a NUL", true, Frame(local_rpc::kRpcOpenChannel, 3, 0, std::string("a\0b", 3)),
       "kBadStubData", true},
  };
  int index = 0;
  size_t held_opened = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string held = "held_" + std::to_string(index++);
    {
      RawConnection raw(SocketPath(endpoint));
      ASSERT_TRUE(raw.connected());
      if (c.bound) {
        ASSERT_EQ(raw.Exchange(BindFrame()), "kOk");
        uint64_t id = 0;
        ASSERT_EQ(raw.Exchange(Open(held), &id), "kOk");
        ++held_opened;
      }
      if (!c.frame.empty()) {
        ASSERT_TRUE(raw.Send(c.frame));
      }
      RpcFrameHeader reply{};
      const RawConnection::Got got = raw.Read(&reply);
      ASSERT_NE(got, RawConnection::Got::kNothing);
      EXPECT_EQ(got == RawConnection::Got::kClosed
                    ? std::string("closed")
                    : std::string(local_rpc::RpcStatusName(static_cast<RpcStatus>(reply.code))),
                c.answer);
      if (c.stays_open) {
        EXPECT_EQ(raw.Exchange(Frame(local_rpc::kRpcProcessRequest, 0, 1)), "kOk");
      } else if (got == RawConnection::Got::kReply) {
        EXPECT_EQ(raw.Read(&reply), RawConnection::Got::kClosed);
      }
      // A proper client is served meanwhile.
      Client client;
      ASSERT_TRUE(Connect(endpoint, "proper", &client));
      EXPECT_RPC(kOk, local_rpc::ProcessRequest(client.context));
      EXPECT_RPC(kOk, local_rpc::CloseChannel(&client.context));
    }
    if (c.bound) {
      EXPECT_TRUE(server.WaitFor("rundown " + held));
    }
  }
  EXPECT_TRUE(server.WaitCount(0));
  EXPECT_EQ(server.SeenKind("open"), server.Seen("open proper") + held_opened) << server.Log();
  EXPECT_EQ(server.Stop(), 0);
}

TEST(LocalRpc_Server, StopRunsDownEveryContextAndJoins) {
  const std::string endpoint = NewEndpoint();
  ServerProcess server(endpoint);
  ASSERT_TRUE(server.WaitFor("listening"));

  Client a, b, leaving;
  ASSERT_TRUE(Connect(endpoint, "s1", &a));
  ASSERT_TRUE(Connect(endpoint, "s2", &b));
  RpcContextHandle s3;
  ASSERT_RPC(kOk, local_rpc::OpenChannel(b.binding, "s3", &s3));
  ASSERT_TRUE(Connect(endpoint, "s4", &leaving));
  EXPECT_EQ(server.Count(), 3);
  leaving = Client();
  EXPECT_TRUE(server.WaitFor("rundown s4"));
  EXPECT_TRUE(server.WaitCount(2));

  // A second server of the same endpoint is refused.
  ServerProcess second(endpoint);
  EXPECT_TRUE(second.WaitFor("listen-failed kDuplicateEndpoint"));

  EXPECT_EQ(server.Stop(), 0) << server.Log();
  EXPECT_EQ(server.Seen("rundown s1"), 1u);
  EXPECT_EQ(server.Seen("rundown s2"), 1u);
  EXPECT_EQ(server.Seen("rundown s3"), 1u);
  EXPECT_RPC(kCallFailed, local_rpc::ProcessRequest(a.context));
  EXPECT_RPC(kCallFailed, local_rpc::ProcessRequest(s3));
}

// Server and clients in one process, so that a thread checker sees both
// sides: clients on threads of their own, then a stop while they are bound.
TEST(LocalRpc_InProcess, ClientThreadsAndAStopWhileBound) {
  struct Counting : local_rpc::RpcServerHandler {
    std::atomic<int> opened{0}, processed{0}, closed{0}, run_down{0};
    void* OpenChannel(const std::string& name) override {
      ++opened;
      return new std::string(name);
    }
    bool ProcessRequest(void*) override {
      ++processed;
      return true;
    }
    void CloseChannel(void* context) override {
      ++closed;
      delete static_cast<std::string*>(context);
    }
    void Rundown(void* context) override {
      ++run_down;
      delete static_cast<std::string*>(context);
    }
  } handler;

  // A long endpoint is hashed into the address limit and served the same.
  const std::string endpoint = NewEndpoint() + std::string(300, 'x');
  RpcServer server(kDecoderRpcInterface, &handler);
  ASSERT_RPC(kOk, server.Listen(endpoint));
  EXPECT_RPC(kAlreadyListening, server.Listen(endpoint));
  RpcServer second(kDecoderRpcInterface, &handler);
  EXPECT_RPC(kDuplicateEndpoint, second.Listen(endpoint));
  EXPECT_RPC(kInvalidStringBinding, second.Listen(""));

  constexpr int kThreads = 6;
  constexpr int kCalls = 200;
  std::vector<Client> clients(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Client& c = clients[t];
      if (!Connect(endpoint, "t" + std::to_string(t), &c)) {
        ++failures;
        return;
      }
      for (int i = 0; i < kCalls; ++i)
        failures += local_rpc::ProcessRequest(c.context) != RpcStatus::kOk;
      RpcContextHandle extra;
      failures += local_rpc::OpenChannel(c.binding, "u", &extra) != RpcStatus::kOk;
      failures += local_rpc::CloseChannel(&extra) != RpcStatus::kOk;
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(handler.processed.load(), kThreads * kCalls);
  EXPECT_EQ(handler.closed.load(), kThreads);
  EXPECT_EQ(server.LiveConnections(), static_cast<size_t>(kThreads));

  server.Stop();
  EXPECT_EQ(server.LiveConnections(), 0u);
  EXPECT_EQ(handler.run_down.load(), kThreads);
  EXPECT_EQ(handler.opened.load(), handler.closed.load() + handler.run_down.load());
  for (auto& c : clients)
    EXPECT_RPC(kCallFailed, local_rpc::ProcessRequest(c.context));
  // The endpoint is free again once Stop returned.
  EXPECT_RPC(kOk, second.Listen(endpoint));
}

TEST(LocalRpc_Endpoint, SocketFileOfADeadServerIsReplacedALiveOneNever) {
  struct Unused : local_rpc::RpcServerHandler {
    void* OpenChannel(const std::string&) override { return nullptr; }
    bool ProcessRequest(void*) override { return false; }
    void CloseChannel(void*) override {}
  } handler;
  const std::string endpoint = NewEndpoint();
  const std::string path = SocketPath(endpoint);
  // A socket file that nobody listens at, as a server that died leaves it.
  {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    close(fd);
  }
  RpcBindingHandle binding;
  EXPECT_RPC(kServerUnavailable, Bind(endpoint, &binding));

  ServerProcess live(endpoint);
  ASSERT_TRUE(live.WaitFor("listening")) << live.Log();
  struct stat listening {};
  ASSERT_EQ(lstat(path.c_str(), &listening), 0);
  // A second server leaves the live one's file and clients alone.
  RpcServer second(kDecoderRpcInterface, &handler);
  EXPECT_RPC(kDuplicateEndpoint, second.Listen(endpoint));
  ServerProcess third(endpoint);
  EXPECT_TRUE(third.WaitFor("listen-failed kDuplicateEndpoint")) << third.Log();
  struct stat now {};
  ASSERT_EQ(lstat(path.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, listening.st_ino);
  Client client;
  ASSERT_TRUE(Connect(endpoint, "own", &client));
  EXPECT_RPC(kOk, local_rpc::ProcessRequest(client.context));
  EXPECT_EQ(live.SeenKind("process"), 1u) << live.Log();
  client = Client();
  EXPECT_EQ(live.Stop(), 0);
  // A server that stops takes its file away.
  EXPECT_NE(lstat(path.c_str(), &now), 0);
}

// ---------------------------------------------------------------------------
// Peers of another user. The socket file lies in a directory only its user
// can enter; both ends still check who is on the other side.

TEST(LocalRpc_OtherUser, ServerServesOnlyItsOwnUser) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to run a client as another user (uid 65534)";
  const std::string endpoint = NewEndpoint();
  ServerProcess server(endpoint);
  ASSERT_TRUE(server.WaitFor("listening"));
  // A second name of the server's socket file where the other user can
  // reach it, as if it had found a way past the directory.
  const std::string open_dir = TestRoot() + "/open_" + std::to_string(getpid());
  const std::string reachable = open_dir + "/socket";
  ASSERT_EQ(mkdir(open_dir.c_str(), 0755), 0);
  ASSERT_EQ(link(SocketPath(endpoint).c_str(), reachable.c_str()), 0);
  ASSERT_EQ(chmod(reachable.c_str(), 0777), 0);

  Child stranger(
      [&](int) {
        if (!BecomeOtherUser())
          return 10;
        // Our own client looks for the endpoint of its own user: nobody there.
        RpcBindingHandle binding;
        if (Bind(endpoint, &binding) != RpcStatus::kServerUnavailable)
          return 11;
        // The server's own path is closed to it.
        RawConnection blocked(SocketPath(endpoint));
        if (blocked.connected() || errno != EACCES)
          return 15;
        // Through the other name: refused before anything is read.
        RawConnection raw(reachable);
        if (!raw.connected())
          return 12;
        // The server may have answered and closed before the bind arrives.
        raw.Send(BindFrame());
        RpcFrameHeader reply{};
        const RawConnection::Got got = raw.Read(&reply);
        if (got == RawConnection::Got::kNothing ||
            (got == RawConnection::Got::kReply &&
             reply.code != static_cast<uint32_t>(RpcStatus::kAccessDenied)))
          return 13;
        const std::string open = raw.Exchange(Open("stranger"));
        if (open != "closed" && open != "send failed")
          return 14;
        return 0;
      },
      false);
  EXPECT_EQ(stranger.Finish(), 0);
  std::filesystem::remove_all(open_dir);

  Client own;
  ASSERT_TRUE(Connect(endpoint, "own", &own));
  EXPECT_RPC(kOk, local_rpc::ProcessRequest(own.context));
  EXPECT_EQ(server.SeenKind("open"), 1u) << server.Log();
  EXPECT_TRUE(server.WaitCount(1));
  EXPECT_EQ(server.Stop(), 0);
}

TEST(LocalRpc_OtherUser, ClientTalksOnlyToAServerOfItsOwnUser) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to run a server as another user (uid 65534)";
  const std::string endpoint = NewEndpoint();
  // Another user listens at a socket file that ends up at our endpoint's
  // path (moved there for the test: it could not have made it there).
  const std::string their_dir = TestRoot() + "/theirs_" + std::to_string(getpid());
  const std::string their_socket = their_dir + "/socket";
  ASSERT_EQ(mkdir(their_dir.c_str(), 0700), 0);
  ASSERT_EQ(chown(their_dir.c_str(), kOtherUid, kOtherUid), 0);
  Child squatter([&](int ready) {
    if (!BecomeOtherUser())
      return 10;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, their_socket.c_str(), sizeof(address.sun_path) - 1);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(fd, 8) != 0)
      return 11;
    SayReady(ready);
    return 0;
  });
  ASSERT_TRUE(squatter.WaitReady());
  ASSERT_EQ(rename(their_socket.c_str(), SocketPath(endpoint).c_str()), 0);

  RpcBindingHandle binding;
  EXPECT_RPC(kAccessDenied, Bind(endpoint, &binding));
  RpcContextHandle context;
  EXPECT_RPC(kInvalidBinding, local_rpc::OpenChannel(binding, "x", &context));
  // No server of ours holds the endpoint: a new one replaces the file and
  // serves.
  ServerProcess server(endpoint);
  ASSERT_TRUE(server.WaitFor("listening")) << server.Log();
  Client own;
  ASSERT_TRUE(Connect(endpoint, "own", &own));
  EXPECT_RPC(kOk, local_rpc::ProcessRequest(own.context));
  own = Client();
  EXPECT_EQ(server.Stop(), 0);
  squatter.Kill();
  std::filesystem::remove_all(their_dir);
}

}  // namespace
