// Picture buffers for libavcodec, kept for reuse by every decoder of the
// process. libavcodec's own buffers live and die with one decoder: each new
// decoder touches tens of megabytes of fresh memory (zeroed, page by page),
// a fixed cost a host pays on every decoder it opens. Blocks given back here
// wait for the next picture of the same size, from any decoder. The idle
// blocks are bounded in bytes and in age, and are freed as the pool is used.
#ifndef BACKEND_SOFTWARE_KIT_PICTURE_POOL_H_
#define BACKEND_SOFTWARE_KIT_PICTURE_POOL_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

struct AVCodecContext;
struct AVFrame;

namespace kit {

class PicturePool {
 public:
  using Clock = std::chrono::steady_clock;

  // Idle blocks beyond `idle_limit` bytes, or idle for longer than
  // `idle_time`, are freed.
  PicturePool(size_t idle_limit, Clock::duration idle_time);
  PicturePool(const PicturePool&) = delete;
  PicturePool& operator=(const PicturePool&) = delete;
  // Frees the idle blocks; every block handed out must have come back.
  ~PicturePool();

  // The pool the decoders share; never destroyed, since pictures may outlive
  // any static object.
  static PicturePool& Shared();

  // Gives `frame` planes laid out as libavcodec's default allocator lays them
  // out (aligned rows and sizes, padding after each plane), in one block
  // that returns to the pool when the last reference goes. Formats it does
  // not lay out itself go to the default allocator. 0 or a negative AVERROR.
  // Thread-safe: libavcodec's frame threads call it.
  int Get(AVCodecContext* ctx, AVFrame* frame, int flags);

  size_t idle_bytes() const;
  size_t idle_blocks() const;

 private:
  struct Block {
    uint8_t* data;
    size_t size;
    Clock::time_point idle_since;
  };

  // A block of `size` bytes: an idle one when there is one, else a new one,
  // zeroed. Null when memory runs out.
  uint8_t* Take(size_t size);
  void Give(uint8_t* data);
  static void Release(void* opaque, uint8_t* data);
  // Moves the blocks over the limits into `expired`; mutex_ held.
  void Expire(Clock::time_point now, std::vector<Block>* expired);

  const size_t idle_limit_;
  const Clock::duration idle_time_;
  mutable std::mutex mutex_;  // guards idle_ and idle_bytes_
  std::vector<Block> idle_;   // oldest first
  size_t idle_bytes_ = 0;
};

}  // namespace kit

#endif  // BACKEND_SOFTWARE_KIT_PICTURE_POOL_H_
