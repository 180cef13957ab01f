// The software back end's SetBytes stream, through a DecIPP of the type
// QL_FUZZ_DECODER_TYPE (H.264 or MPEG-4 Part 2).
//
// The last two bytes of an input choose how the rest is handed over, so that
// a plain stream file (with two bytes of its tail lost) is a useful seed:
//   control[0] bit 0     frame mode
//              bit 1     copy_input
//              bits 2-4  output format: 0 automatic, 1..4 OUT_FORMAT_*,
//                        5..7 an unknown value (automatic too)
//              bit 5     SetParams before the first SetBytes
//              bit 6     a second new_stream=1 SetBytes halfway
//   control[1] bits 0-3  block size: 0 the whole stream, else 1 << (n + 3)
//              bit 4     random schedule: blocks of 1 byte up to that size,
//                        1 to 3 bytes often, and 1 to 3 SetBytes before each
//                        turn of GetFrameInfo and GetFrame, drawn from a
//                        generator seeded by the input
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "backend_software/dec_ipp.h"
#include "fuzz_util.h"
#include "qellumo2/decoder_api.h"

namespace {

constexpr int kMaxFramesPerBlock = 8;
constexpr int kMaxFramesPerInput = 48;
constexpr int kMaxBlocks = 256;

// Bytes GetFrame needs: rows of the output layout at a pitch of a multiple
// of 8 bytes.
uint64_t RequiredSize(int32_t width, int32_t height, int32_t frame_format, int32_t out_format) {
  int32_t layout = out_format;
  if (layout < OUT_FORMAT_GRAY || layout > OUT_FORMAT_BGR24)
    layout = frame_format == FRAME_FORMAT_GRAY ? OUT_FORMAT_GRAY : OUT_FORMAT_YUY2;
  const uint64_t w = static_cast<uint64_t>(width);
  const uint64_t row = layout == OUT_FORMAT_GRAY   ? w
                       : layout == OUT_FORMAT_YUY2 ? 4 * ((w + 1) / 2)
                                                   : 3 * w;
  return (row + 7) / 8 * 8 * static_cast<uint64_t>(height);
}

// The schedule's draws: xorshift64, the same for the same input.
class Draws {
 public:
  explicit Draws(uint64_t seed) : state_(seed | 1) {}
  // 0 to n - 1.
  uint64_t Below(uint64_t n) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_ % n;
  }

 private:
  uint64_t state_;
};

uint64_t Seed(const uint8_t* data, size_t size) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (size_t i = 0; i < size; i += 1 + size / 64) {
    h ^= data[i];
    h *= 1099511628211ull;
  }
  return h ^ size;
}

// Pulls pictures out after a turn of SetBytes; false once the input's
// picture budget is spent. A picture of a new size or format is refused
// until GetFrameInfo has reported it, and then given.
bool DrainPictures(decoder_ipp::DecIPP* decoder, int32_t out_format, int* frames) {
  bool reported = false;
  for (int i = 0; i < kMaxFramesPerBlock; ++i) {
    int32_t width = 0, height = 0, format = 0;
    if (decoder->GetFrameInfo(&width, &height, &format) != DEC_OK)
      return true;
    if (width <= 0 || height <= 0 ||
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > fuzz::kMaxPixels)
      return false;
    const uint64_t size = RequiredSize(width, height, format, out_format);
    std::vector<uint8_t> picture(size);
    // A buffer one byte short is refused before anything is decoded into it.
    if (decoder->GetFrame(picture.data(), static_cast<uint32_t>(size - 1)) != DEC_ERR_BUFFER_SIZE)
      __builtin_trap();
    const int32_t status = decoder->GetFrame(picture.data(), static_cast<uint32_t>(size));
    if (status == DEC_ERR_NOT_INITIALIZED && !reported) {
      reported = true;
      continue;
    }
    if (status < DEC_OK)
      return true;
    reported = false;
    fuzz::TouchBytes(picture.data(), picture.size());
    if (++*frames >= kMaxFramesPerInput)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > decoder_ipp::DecIPP::kMaxPending)
    return 0;
  const uint8_t control0 = data[size - 2];
  const uint8_t control1 = data[size - 1];
  size -= 2;

  const int32_t frame_mode = control0 & 1;
  const int32_t copy_input = (control0 >> 1) & 1;
  const int32_t format_choice = (control0 >> 2) & 7;
  const int32_t out_format =
      format_choice <= 4 ? (format_choice == 0 ? -1 : format_choice) : 100 + format_choice;
  const bool set_params = (control0 >> 5) & 1;
  const bool restart = (control0 >> 6) & 1;
  const unsigned block_bits = control1 & 15;
  const bool random_schedule = (control1 >> 4) & 1;
  size_t block = block_bits == 0 ? size : size_t{1} << (block_bits + 3);
  block = std::max(block, (size + kMaxBlocks - 1) / kMaxBlocks);
  Draws draws(Seed(data, size));

  decoder_ipp::DecIPP decoder(QL_FUZZ_DECODER_TYPE);
  if (set_params) {
    DecoderParams params{};
    params.output_format = out_format;
    params.threads = 1;
    decoder.SetParams(&params);
  }
  int frames = 0;
  bool more = true;
  int turn = 0;  // SetBytes calls left before the next drain
  for (size_t at = 0; at < size && more;) {
    size_t n = block;
    if (random_schedule) {
      n = draws.Below(4) == 0 ? 1 + draws.Below(3) : 1 + draws.Below(block);
      if (turn == 0)
        turn = 1 + static_cast<int>(draws.Below(3));
    }
    n = std::min(n, size - at);
    const bool new_stream = at == 0 || (restart && at <= size / 2 && at + n > size / 2);
    decoder.SetBytes(data + at, static_cast<uint32_t>(n), copy_input, new_stream ? 1 : 0,
                     frame_mode);
    at += n;
    if (!random_schedule || --turn == 0 || at == size)
      more = DrainPictures(&decoder, set_params ? out_format : -1, &frames);
  }
  return 0;
}
