#include "backend_software/kit/picture_pool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/thread_handover.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace kit {
namespace {

// Plane starts are aligned for the widest SIMD loads libavcodec makes; each
// plane is followed by padding that its optimised readers may touch (the
// default allocator adds 16 bytes and the alignment).
constexpr size_t kAlign = 64;
constexpr size_t kPlanePadding = 16 + kAlign;
// Each block starts with its size, one alignment unit before its data.
constexpr size_t kHeader = kAlign;

size_t RoundUp(size_t n) {
  return (n + kAlign - 1) / kAlign * kAlign;
}

// Idle picture memory kept for the next decoder: one 1920x1080 decoder's
// worth at 16 threads. Blocks idle for longer than ten seconds are freed the
// next time the pool is used; with no further use they stay.
constexpr size_t kSharedIdleLimit = size_t{128} << 20;
constexpr auto kSharedIdleTime = std::chrono::seconds(10);

}  // namespace

PicturePool::PicturePool(size_t idle_limit, Clock::duration idle_time)
    : idle_limit_(idle_limit), idle_time_(idle_time) {}

PicturePool::~PicturePool() {
  for (const Block& b : idle_)
    std::free(b.data - kHeader);
}

PicturePool& PicturePool::Shared() {
  static PicturePool* pool = new PicturePool(kSharedIdleLimit, kSharedIdleTime);
  return *pool;
}

size_t PicturePool::idle_bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return idle_bytes_;
}

size_t PicturePool::idle_blocks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return idle_.size();
}

void PicturePool::Expire(Clock::time_point now, std::vector<Block>* expired) {
  auto keep = idle_.begin();
  while (keep != idle_.end() &&
         (idle_bytes_ > idle_limit_ || now - keep->idle_since > idle_time_)) {
    idle_bytes_ -= keep->size;
    ++keep;
  }
  expired->insert(expired->end(), idle_.begin(), keep);
  idle_.erase(idle_.begin(), keep);
}

uint8_t* PicturePool::Take(size_t size) {
  std::vector<Block> expired;
  uint8_t* data = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The block given back last is the likeliest still in the cache.
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
      if (it->size == size) {
        data = it->data;
        idle_bytes_ -= size;
        idle_.erase(std::next(it).base());
        break;
      }
    }
    Expire(Clock::now(), &expired);
  }
  for (const Block& b : expired)
    std::free(b.data - kHeader);
  if (data)
    return data;
  auto* base = static_cast<uint8_t*>(std::aligned_alloc(kAlign, kHeader + size));
  if (!base)
    return nullptr;
  std::memcpy(base, &size, sizeof(size));
  // Fresh memory is zeroed once, as libavcodec zeroes its own; a reused
  // block holds an earlier picture, as libavcodec's reused buffers do.
  std::memset(base + kHeader, 0, size);
  return base + kHeader;
}

void PicturePool::Give(uint8_t* data) {
  // The last reference may go on another thread than the one that took the
  // block, after a hand-over inside libavcodec (a picture its frame thread
  // decoded and dropped, or one never given out): make it one the race
  // detector sees, as Deliver does for the pictures given out.
  platform::ReceiveHandover(data);
  size_t size = 0;
  std::memcpy(&size, data - kHeader, sizeof(size));
  std::vector<Block> expired;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Clock::time_point now = Clock::now();
    idle_.push_back({data, size, now});
    idle_bytes_ += size;
    Expire(now, &expired);
  }
  for (const Block& b : expired)
    std::free(b.data - kHeader);
}

void PicturePool::Release(void* opaque, uint8_t* data) {
  static_cast<PicturePool*>(opaque)->Give(data);
}

int PicturePool::Get(AVCodecContext* ctx, AVFrame* frame, int flags) {
  const auto format = static_cast<AVPixelFormat>(frame->format);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  if (!desc ||
      (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM)) !=
          0 ||
      frame->width <= 0 || frame->height <= 0)
    return avcodec_default_get_buffer2(ctx, frame, flags);

  // Sizes and row pitches as libavcodec's default allocator makes them: the
  // decoder's own alignment of the picture size, then rows widened until
  // every plane's pitch meets the row alignment.
  int width = frame->width;
  int height = frame->height;
  int row_align[AV_NUM_DATA_POINTERS] = {};
  avcodec_align_dimensions2(ctx, &width, &height, row_align);
  int linesize[4] = {};
  for (;;) {
    if (av_image_fill_linesizes(linesize, format, width) < 0)
      return AVERROR(EINVAL);
    bool aligned = true;
    for (int i = 0; i < 4; ++i) {
      if (row_align[i] > 0 && linesize[i] % row_align[i] != 0)
        aligned = false;
    }
    if (aligned)
      break;
    width += width & ~(width - 1);
  }
  ptrdiff_t pitches[4];
  for (int i = 0; i < 4; ++i)
    pitches[i] = linesize[i];
  size_t plane_sizes[4] = {};
  if (av_image_fill_plane_sizes(plane_sizes, format, height, pitches) < 0)
    return AVERROR(EINVAL);
  size_t offsets[4] = {};
  size_t total = 0;
  for (int i = 0; i < 4 && plane_sizes[i] > 0; ++i) {
    offsets[i] = total;
    total += RoundUp(plane_sizes[i] + kPlanePadding);
  }

  uint8_t* block = Take(total);
  if (!block)
    return AVERROR(ENOMEM);
  frame->buf[0] = av_buffer_create(block, total, &PicturePool::Release, this, 0);
  if (!frame->buf[0]) {
    Give(block);
    return AVERROR(ENOMEM);
  }
  for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
    bool used = i < 4 && plane_sizes[i] > 0;
    frame->data[i] = used ? block + offsets[i] : nullptr;
    frame->linesize[i] = used ? linesize[i] : 0;
  }
  frame->extended_data = frame->data;
  // Taken on a decoding thread, read by the caller once libavcodec hands
  // the picture over.
  platform::PublishHandover(block);
  return 0;
}

}  // namespace kit
