// The in-process JPEG decoder: one JPEG file image per input, borrowed or
// copied by the input's size (so a fixture stays a valid seed as it is),
// decoded twice into a buffer of exactly the size it needs.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "front/jpeg/decoder_jpeg_turbo.h"
#include "fuzz_util.h"
#include "qellumo2/decoder_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 22))
    return 0;
  decoder_jpeg_turbo::DecoderJPEGTurbo decoder;
  if (decoder.SetBytes(data, static_cast<uint32_t>(size), static_cast<int32_t>(size & 1), 1, 1) !=
      DEC_OK)
    return 0;
  int32_t width = 0, height = 0, format = 0;
  if (decoder.GetFrameInfo(&width, &height, &format) != DEC_OK)
    return 0;
  if (width <= 0 || height <= 0 ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > fuzz::kMaxPixels)
    return 0;
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  const uint64_t required = format == FRAME_FORMAT_GRAY ? pixels : 2 * pixels;
  std::vector<uint8_t> picture(required);
  // A one-byte-short buffer must be refused, not written.
  if (required > 1 &&
      decoder.GetFrame(picture.data(), static_cast<uint32_t>(required - 1)) != DEC_ERR_JPEG_BUFFER)
    __builtin_trap();
  for (int pass = 0; pass < 2; ++pass) {
    if (decoder.GetFrame(picture.data(), static_cast<uint32_t>(required)) != DEC_OK)
      return 0;
    fuzz::TouchBytes(picture.data(), picture.size());
  }
  return 0;
}
