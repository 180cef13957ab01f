// A host for the tests that kill the decoding server: decodes one stream
// again and again, each pass with a decoder of its own (GetDecoder,
// SetBytes of the whole stream, GetFrameInfo, GetFrame until no picture is
// left, ReleaseDecoder), for a given time, and reports on stdout:
//   fail <call> <start> <end>     a call that answered DEC_ERR_FAILED; the
//                                 next call on the decoder follows as
//   after <status> <start> <end>  and its release as
//   release <start> <end>         (times: steady clock, nanoseconds)
//   null <start> <end>            a GetDecoder that gave no decoder
//   ready <time>                  a GetDecoder that gave one
//   error <call> <status>         any other failure (the pass starts again)
//   pass <n> <end>                a complete pass
//   mismatch <pass> <picture>     a picture unlike the same one of the first
//                                 complete pass
//   summary passes=<n> mismatches=<m> fails=<f> nulls=<k>
//   stress_host FILE TYPE MILLISECONDS [PAUSE]
// SIGTERM ends it early, once the pass under way is done.
// PAUSE (milliseconds, default 0) is slept before each GetFrame, so that a
// pass holds its decoder for a known time at least.
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "qellumo2/decoder_api.h"
#include "tools/host/decoder_exports.h"

namespace {

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t stop_requested = 0;

void RequestStop(int) {
  stop_requested = 1;
}

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

uint64_t Fnv(const std::vector<uint8_t>& bytes) {
  uint64_t hash = 1469598103934665603u;
  for (uint8_t b : bytes)
    hash = (hash ^ b) * 1099511628211u;
  return hash;
}

class Stress {
 public:
  Stress(const host::DecoderExports& api,
         std::vector<uint8_t> stream,
         int32_t type,
         std::chrono::milliseconds pause)
      : api_(api), stream_(std::move(stream)), type_(type), pause_(pause) {}

  // One pass; false when it was cut short by a failure.
  bool Pass() {
    const int64_t start = Now();
    decoder_ = api_.GetDecoder(type_);
    if (!decoder_) {
      std::printf("null %lld %lld\n", static_cast<long long>(start), static_cast<long long>(Now()));
      ++nulls_;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return false;
    }
    std::printf("ready %lld\n", static_cast<long long>(Now()));
    std::vector<uint64_t> hashes;
    int32_t width = 0, height = 0, format = 0;
    bool whole = Call("SetBytes", [&] {
      return api_.SetBytes(decoder_, stream_.data(), static_cast<uint32_t>(stream_.size()), 1, 1,
                           0);
    });
    whole = whole && Call("GetFrameInfo",
                          [&] { return api_.GetFrameInfo(decoder_, &width, &height, &format); });
    std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 2 + 64, 0);
    for (bool more = whole; more;) {
      int32_t status = DEC_OK;
      std::this_thread::sleep_for(pause_);
      whole = Call("GetFrame", [&] {
        status = api_.GetFrame(decoder_, picture.data(), static_cast<uint32_t>(picture.size()));
        return status == DEC_ERR_NOT_ENOUGH_DATA ? DEC_OK : status;
      });
      more = whole && status != DEC_ERR_NOT_ENOUGH_DATA;
      if (more)
        hashes.push_back(Fnv(picture));
    }
    if (decoder_)
      api_.ReleaseDecoder(decoder_);
    decoder_ = nullptr;
    if (!whole)
      return false;
    ++passes_;
    std::printf("pass %d %lld\n", passes_, static_cast<long long>(Now()));
    if (reference_.empty())
      reference_ = hashes;
    for (size_t i = 0; i < hashes.size() || i < reference_.size(); ++i) {
      if (i >= hashes.size() || i >= reference_.size() || hashes[i] != reference_[i]) {
        std::printf("mismatch %d %zu\n", passes_, i);
        ++mismatches_;
      }
    }
    return true;
  }

  void Summary() const {
    std::printf("summary passes=%d mismatches=%d fails=%d nulls=%d\n", passes_, mismatches_, fails_,
                nulls_);
  }

 private:
  // Runs one call on the decoder; false for a failure. A DEC_ERR_FAILED is
  // followed by one more call and the release, timed.
  template <class F>
  bool Call(const char* name, F&& call) {
    int64_t start = Now();
    const int32_t status = call();
    if (status >= 0)
      return true;
    if (status != DEC_ERR_FAILED) {
      std::printf("error %s %d\n", name, status);
      return false;
    }
    std::printf("fail %s %lld %lld\n", name, static_cast<long long>(start),
                static_cast<long long>(Now()));
    ++fails_;
    int32_t w, h, f;
    start = Now();
    const int32_t after = api_.GetFrameInfo(decoder_, &w, &h, &f);
    std::printf("after %d %lld %lld\n", after, static_cast<long long>(start),
                static_cast<long long>(Now()));
    start = Now();
    api_.ReleaseDecoder(decoder_);
    decoder_ = nullptr;
    std::printf("release %lld %lld\n", static_cast<long long>(start),
                static_cast<long long>(Now()));
    return false;
  }

  const host::DecoderExports& api_;
  std::vector<uint8_t> stream_;
  int32_t type_;
  std::chrono::milliseconds pause_;
  QL2Decoder decoder_ = nullptr;
  std::vector<uint64_t> reference_;
  int passes_ = 0;
  int mismatches_ = 0;
  int fails_ = 0;
  int nulls_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  struct sigaction action {};
  action.sa_handler = RequestStop;
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: stress_host FILE TYPE MILLISECONDS [PAUSE]\n");
    return 2;
  }
  host::DecoderExports api;
  if (!host::LoadDecoderExports("QelLumo2_64", &api, {})) {
    std::printf("error load 0\n");
    return 3;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), {});
  // Line by line, so that a test can follow the passes as they go.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Stress stress(api, std::move(stream), std::atoi(argv[2]),
                std::chrono::milliseconds(argc == 5 ? std::atoi(argv[4]) : 0));
  const auto end = Clock::now() + std::chrono::milliseconds(std::atoi(argv[3]));
  while (Clock::now() < end && !stop_requested)
    stress.Pass();
  stress.Summary();
  return 0;
}
