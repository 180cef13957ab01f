// The client's side of a channel against an ipc_peer that plays the server's
// side (ServedChannel); each "chan-find" / "chan-reply" pair stands for one
// request call. Names of one test cannot meet another's: channel base names
// carry the test's process id and a random number, thread ids are random.
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "oop/object_names.h"
#include "oop/shared_channel.h"
#include "peer_process.h"
#include "platform/named_shared_memory.h"

namespace {

using platform::NamedSharedMemory;
using ql_test::PeerProcess;
using rpc::ChannelControl;
using rpc::SharedChannel;

constexpr uint32_t kPictureReply = 4147328;  // 1920 x 1080 x 2 + 128

uint64_t Random64() {
  std::random_device random;
  return (uint64_t{random()} << 32) | random();
}

std::string UniqueBase() {
  static std::atomic<int> counter{0};
  return "qltest_chan_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" +
         std::to_string(Random64());
}

// The control block as another process sees it.
class ControlView {
 public:
  explicit ControlView(const std::string& name) {
    EXPECT_TRUE(mapping_.Open(name)) << name;
    view_ = static_cast<ChannelControl*>(mapping_.Map(NamedSharedMemory::Access::kReadWrite));
  }
  uint32_t generation() const { return view_ ? view_->generation.load() : ~0u; }
  uint32_t data_size() const { return view_ ? view_->data_size.load() : ~0u; }
  uint64_t thread_id() const { return view_ ? view_->thread_id.load() : ~0ull; }
  // As a faulty server, or another process of the user, would.
  void set_thread_id(uint64_t tid) {
    if (view_)
      view_->thread_id.store(tid);
  }

 private:
  NamedSharedMemory mapping_;
  ChannelControl* view_ = nullptr;
};

// Per-thread blocks stay held until the process ends, by design; the
// channels' own blocks must all be gone.
const bool kSweep = [] {
  ql_test::UseOwnNameRoot();
  ql_test::ExpectNoNamesLeftAfterTest("qltest_chan_" + std::to_string(getpid()) + "_");
  return true;
}();

size_t OpenDescriptors() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

uint64_t BlockSize(const std::string& name) {
  NamedSharedMemory probe;
  return probe.Open(name) ? probe.size() : 0;
}

class SharedChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rpc::InitObjectNames();
    ASSERT_TRUE(channel_.usable());
    ASSERT_EQ(server_.Ask("chan " + base_), "usable");
  }

  // One request of `size` bytes, marked with `mark`, answered by the
  // server with `reply_size` bytes of `reply_mark`; returns the reply block.
  uint8_t* Exchange(uint32_t size,
                    int mark,
                    uint32_t reply_size,
                    int reply_mark,
                    const std::string& placed,
                    uint64_t* reply_mapped) {
    uint64_t mapped = 0;
    uint8_t* request = channel_.GetRequestBuffer(size, &mapped);
    EXPECT_NE(request, nullptr);
    if (!request)
      return nullptr;
    EXPECT_GE(mapped, size);
    std::memset(request, mark, size);
    EXPECT_EQ(server_.Ask("chan-find").substr(0, 8), "request ");
    EXPECT_EQ(
        server_.Ask("chan-reply " + std::to_string(reply_size) + " " + std::to_string(reply_mark)),
        placed);
    uint8_t* reply = channel_.GetReplyBuffer(reply_mapped);
    EXPECT_NE(reply, nullptr);
    if (reply) {
      EXPECT_GE(*reply_mapped, reply_size);
      EXPECT_EQ(reply[0], reply_mark);
      EXPECT_EQ(reply[reply_size - 1], reply_mark);
    }
    return reply;
  }

  const std::string base_ = UniqueBase();
  SharedChannel channel_{base_};
  PeerProcess server_{QL_IPC_PEER};
};

TEST_F(SharedChannelTest, GenerationsGrowOnlyWhenARequestOrReplyDoesNotFit) {
  ControlView control(rpc::ChannelControlName(base_));
  EXPECT_EQ(control.generation(), 0u);
  EXPECT_EQ(channel_.GetRequestBuffer(0), nullptr);
  EXPECT_EQ(control.generation(), 0u);

  struct Step {
    uint32_t request;
    uint32_t reply;
    const char* placed;
    uint32_t generation;  // after the reply
    uint32_t data_size;
  };
  const Step steps[] = {
      {128, 64, "in-place", 1, 128},                       // first request makes generation 1
      {64, 128, "in-place", 1, 128},                       // fits: reused
      {200, 16, "in-place", 2, 200},                       // too large: generation 2, exactly 200
      {128, kPictureReply, "new", 3, kPictureReply},       // a picture needs the server's block
      {128, kPictureReply, "in-place", 3, kPictureReply},  // now reused for requests too
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.request) + " -> " + std::to_string(s.reply));
    uint64_t mapped = 0;
    ASSERT_NE(Exchange(s.request, 0x11, s.reply, 0x77, s.placed, &mapped), nullptr);
    EXPECT_EQ(control.generation(), s.generation);
    EXPECT_EQ(control.data_size(), s.data_size);
    EXPECT_EQ(mapped, s.data_size);
    EXPECT_EQ(BlockSize(rpc::ChannelDataName(base_, s.generation)), s.data_size);
  }
  // Blocks of earlier generations are gone.
  for (uint32_t g = 1; g < 3; ++g)
    EXPECT_EQ(BlockSize(rpc::ChannelDataName(base_, g)), 0u) << g;
}

TEST_F(SharedChannelTest, FailedCreationRaisesTheGenerationWithSizeZero) {
  uint64_t mapped = 0;
  ASSERT_NE(Exchange(128, 1, 8, 2, "in-place", &mapped), nullptr);
  // Someone holds a block of the next generation's name that is too small.
  PeerProcess squatter(QL_IPC_PEER);
  EXPECT_EQ(squatter.Ask("shm-create " + rpc::ChannelDataName(base_, 2) + " 16"), "created 16");
  ControlView control(rpc::ChannelControlName(base_));
  EXPECT_EQ(channel_.GetRequestBuffer(200), nullptr);
  EXPECT_EQ(control.generation(), 2u);
  EXPECT_EQ(control.data_size(), 0u);
  // No retry within the call; the next request takes the generation after.
  ASSERT_NE(Exchange(200, 3, 8, 4, "in-place", &mapped), nullptr);
  EXPECT_EQ(control.generation(), 3u);
  EXPECT_EQ(control.data_size(), 200u);
}

TEST_F(SharedChannelTest, AReplyNobodyHoldsIsNotReadAsZeros) {
  ASSERT_NE(channel_.GetRequestBuffer(128), nullptr);
  // No server took the request: the block of the new generation went away
  // with the client's own handle, and no empty block stands in for it.
  uint64_t mapped = 1;
  EXPECT_EQ(channel_.GetReplyBuffer(&mapped), nullptr);
  EXPECT_EQ(mapped, 0u);
  EXPECT_EQ(BlockSize(rpc::ChannelDataName(base_, 1)), 0u);
  // The next request makes the following generation.
  ASSERT_NE(channel_.GetRequestBuffer(128), nullptr);
  EXPECT_EQ(ControlView(rpc::ChannelControlName(base_)).generation(), 2u);
}

TEST_F(SharedChannelTest, RedirectionToAThreadAndBack) {
  uint64_t mapped = 0;
  ASSERT_NE(Exchange(128, 1, 8, 2, "in-place", &mapped), nullptr);
  const uint64_t tid = Random64() | 1;
  ASSERT_EQ(server_.Ask("chan-redirect " + std::to_string(tid)), "redirected");

  // Requests now go through the thread's own control and data blocks.
  ASSERT_NE(Exchange(300, 5, 8, 6, "in-place", &mapped), nullptr);
  ControlView own(rpc::ChannelControlName(base_));
  EXPECT_EQ(own.thread_id(), tid);
  EXPECT_EQ(own.generation(), 1u);
  ControlView per_thread(rpc::ThreadControlName(tid));
  EXPECT_EQ(per_thread.generation(), 1u);
  EXPECT_EQ(per_thread.data_size(), 300u);
  EXPECT_EQ(BlockSize(rpc::ThreadDataName(tid, 1)), 300u);
  ASSERT_NE(Exchange(128, 7, kPictureReply, 8, "new", &mapped), nullptr);
  EXPECT_EQ(per_thread.generation(), 2u);

  // Writing 0 ends the redirection: the channel's own generation 1 again.
  ASSERT_EQ(server_.Ask("chan-redirect 0"), "redirected");
  ASSERT_NE(Exchange(64, 9, 8, 10, "in-place", &mapped), nullptr);
  EXPECT_EQ(own.thread_id(), 0u);
  EXPECT_EQ(own.generation(), 1u);
  EXPECT_EQ(mapped, 128u);
}

TEST_F(SharedChannelTest, ThreadWithoutAUsableControlBlockFallsBack) {
  uint64_t mapped = 0;
  ASSERT_NE(Exchange(128, 1, 8, 2, "in-place", &mapped), nullptr);
  // The thread's control block name is taken by a block too small for one.
  const uint64_t tid = Random64() | 1;
  PeerProcess squatter(QL_IPC_PEER);
  EXPECT_EQ(squatter.Ask("shm-create " + rpc::ThreadControlName(tid) + " 16"), "created 16");
  ASSERT_EQ(server_.Ask("chan-redirect " + std::to_string(tid)), "redirected");
  ControlView own(rpc::ChannelControlName(base_));
  ASSERT_NE(channel_.GetRequestBuffer(64), nullptr);
  EXPECT_EQ(own.thread_id(), 0u);
  EXPECT_EQ(own.generation(), 1u);
  EXPECT_EQ(server_.Ask("chan-find"), "request 128 2");  // the last reply, still in place
}

// Each new thread id costs a control block and a data block; past the
// map's bound an id is one whose blocks cannot be made.
TEST_F(SharedChannelTest, GarbageThreadIdsHoldABoundedNumberOfBlocks) {
  uint64_t mapped = 0;
  ASSERT_NE(Exchange(128, 1, 8, 2, "in-place", &mapped), nullptr);
  ControlView own(rpc::ChannelControlName(base_));
  const size_t before = OpenDescriptors();
  constexpr size_t kIds = 4 * rpc::ThreadBlockMap::kMaxThreadBlocks;
  for (size_t i = 0; i < kIds; ++i) {
    own.set_thread_id(Random64() | 1);
    ASSERT_NE(channel_.GetRequestBuffer(64), nullptr) << i;
  }
  EXPECT_LE(OpenDescriptors(), before + 2 * rpc::ThreadBlockMap::kMaxThreadBlocks);

  // The map is full: a further id sends the request through the channel's
  // own blocks, and the channel is told so.
  own.set_thread_id(Random64() | 1);
  uint8_t* request = channel_.GetRequestBuffer(64);
  ASSERT_NE(request, nullptr);
  std::memset(request, 9, 64);
  EXPECT_EQ(own.thread_id(), 0u);
  EXPECT_EQ(own.generation(), 1u);
  EXPECT_EQ(server_.Ask("chan-find"), "request 128 9");
}

TEST(SharedChannel_MapDataBlock, ExistingNameOpensAtItsOwnSize) {
  rpc::InitObjectNames();
  const std::string base = UniqueBase();
  SharedChannel channel(base);
  PeerProcess holder(QL_IPC_PEER);
  EXPECT_EQ(holder.Ask("shm-create " + rpc::ChannelDataName(base, 9) + " 100"), "created 100");
  rpc::ChannelBlock block;
  ASSERT_TRUE(channel.MapDataBlock(block, 4096, 9));
  EXPECT_EQ(block.data_mapping.size(), 100u);
  EXPECT_FALSE(channel.MapDataBlock(block, 0, 10));
  EXPECT_TRUE(block.data_mapping.is_open());  // size 0 leaves the block alone
}

TEST(SharedChannel_Unusable, NoControlBlockNoBuffers) {
  rpc::InitObjectNames();
  const std::string base = UniqueBase();
  // The control block's name is taken by a block too small for one.
  PeerProcess holder(QL_IPC_PEER);
  EXPECT_EQ(holder.Ask("shm-create " + rpc::ChannelControlName(base) + " 8"), "created 8");
  SharedChannel channel(base);
  EXPECT_FALSE(channel.usable());
  EXPECT_EQ(channel.GetRequestBuffer(128), nullptr);
  EXPECT_EQ(channel.GetReplyBuffer(), nullptr);
}

}  // namespace
