/*
 * Turns a requested decoder type into a handle: CreateHandle settles the type from the
 * configuration. It then either builds one handle of that type or lets AutoSelectDecoder try
 * candidates in order until one yields a decoder. Each DecoderHandle asks CreateDecoderByType for
 * its decoder. Only a handle that got one takes the next value of the shared HandleSerial counter
 * and a dump name built from local time, process id, host file name, type and serial. Handles
 * whose decoder is null are dropped, so callers get either null or a handle holding a decoder.
 */
#include "front/decoder_handle.h"

#include <cstdio>

#include "front/decoder_stub.h"
#include "front/jpeg/decoder_jpeg_turbo.h"
#include "platform/local_time.h"
#include "platform/process.h"
#include "qellumo2/decoder_api.h"

namespace lumo2 {

// Incremented only in the DecoderHandle constructor after a decoder exists, so serials count
// successful handles; the atomic pre-increment gives concurrent constructors distinct values.
std::atomic<uint32_t> HandleSerial{0};

namespace {

using decoder_stub::DecoderStub;
using decoders_base::DecoderBase;
using decoders_base::DecoderConfig;

// Only '/' is searched, so a path with no slash comes back whole, and an empty path gives an empty
// name.
std::string LastComponent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::unique_ptr<DecoderBase> CreateDecoderByType(int32_t type, const int32_t* threads) {
  int32_t kind = 0;
  const int32_t* stub_threads = nullptr;
  switch (type) {
    case DEC_TYPE_H264:
      kind = decoder_stub::STUB_KIND_DEFAULT_H264;
      // A thread count of exactly 1 becomes null, so the stub sends no SetParams and the back end
      // keeps its default.
      stub_threads = threads && *threads != 1 ? threads : nullptr;
      break;
    case DEC_TYPE_MPEG4:
      kind = decoder_stub::STUB_KIND_DEFAULT_MPEG4;
      stub_threads = threads && *threads != 1 ? threads : nullptr;
      break;
    // The FFmpeg, NVIDIA and Intel kinds leave stub_threads null, and their stubs set no
    // parameters at creation.
    case DEC_TYPE_FFMPEG:
      kind = decoder_stub::STUB_KIND_FFMPEG;
      break;
    case DEC_TYPE_NVIDIA:
      kind = decoder_stub::STUB_KIND_NVIDIA;
      break;
    case DEC_TYPE_INTEL:
      kind = decoder_stub::STUB_KIND_INTEL;
      break;
    case DEC_TYPE_JPEG:
      return std::make_unique<decoder_jpeg_turbo::DecoderJPEGTurbo>();
    default:
      return nullptr;
  }
  // A stub whose library failed to load, or whose GetDecoder gave null, is discarded here, so a
  // stub is returned only with a back-end decoder.
  auto stub = std::make_unique<DecoderStub>(kind, stub_threads);
  if (!stub->has_backend())
    return nullptr;
  return stub;
}

std::string HostExecutablePath() {
  return platform::ProcessImagePath(platform::CurrentProcessId());
}

void FormatDumpName(int hour,
                    int minute,
                    int second,
                    uint32_t pid,
                    const std::string& host_file,
                    int32_t type,
                    uint32_t serial,
                    char (&out)[kDumpNameSize]) {
  char head[48];
  // For hour 9, minute 5, second 7 and pid 4321 the precision pads to "09.05.07_4321_"; type 100
  // with serial 42 gives the tail "_0100_00000042".
  std::snprintf(head, sizeof(head), "%.2d.%.2d.%.2d_%u_", hour, minute, second, pid);
  char tail[48];
  std::snprintf(tail, sizeof(tail), "_%.4i_%.8u", type, serial);
  const size_t fixed = std::char_traits<char>::length(head) + std::char_traits<char>::length(tail);
  // The host name gets what is left of the 127 usable bytes after head and tail: 14 and 14 leave
  // 99 characters, and a fixed part of 127 or more leaves none.
  const size_t room = kDumpNameSize - 1 > fixed ? kDumpNameSize - 1 - fixed : 0;
  const std::string file = host_file.substr(0, room);
  std::snprintf(out, kDumpNameSize, "%s%s%s", head, file.c_str(), tail);
}

DecoderHandle::DecoderHandle(int32_t requested, const int32_t* threads)
    : decoder(CreateDecoderByType(requested, threads)), type(requested) {
  if (!decoder)
    return;
  // Reached only with a decoder, so failed attempts in AutoSelectDecoder use up no serial numbers.
  serial = ++HandleSerial;
  const platform::LocalTime now = platform::CurrentLocalTime();
  FormatDumpName(now.hour, now.minute, now.second, platform::CurrentProcessId(),
                 LastComponent(HostExecutablePath()), type, serial, dump_name);
}

int32_t SettleType(int32_t requested, const DecoderConfig& config) {
  // MPEG-4 and JPEG requests bypass both auto_select and force_decoder; every other request,
  // whatever its value, is replaced.
  if (requested == DEC_TYPE_MPEG4 || requested == DEC_TYPE_JPEG)
    return requested;
  if (config.auto_select != 0)
    return kAutoSelect;
  switch (config.force_decoder) {
    case 1:
      return DEC_TYPE_FFMPEG;
    case 2:
      // A forced hardware decoder falls back when its limit is 0: force_decoder 2 with
      // max_decoders_nvidia 0 gives DEC_TYPE_H264.
      return config.max_decoders_nvidia != 0 ? DEC_TYPE_NVIDIA : DEC_TYPE_H264;
    case 3:
      return config.max_decoders_intel != 0 ? DEC_TYPE_INTEL : DEC_TYPE_H264;
    default:
      return DEC_TYPE_H264;
  }
}

std::unique_ptr<DecoderHandle> AutoSelectDecoder(const int32_t* threads) {
  // The limits as they were at the first automatic choice of the process.
  static const DecoderConfig config = decoders_base::GetDecoderConfig();
  struct Candidate {
    int32_t type;
    bool enabled;
  };
  const Candidate candidates[] = {
      {DEC_TYPE_NVIDIA, config.max_decoders_nvidia != 0},
      {DEC_TYPE_INTEL, config.max_decoders_intel != 0},
      {DEC_TYPE_FFMPEG, true},
      {DEC_TYPE_H264, true},
  };
  // A failed candidate's handle is destroyed before the next try; only the DEC_TYPE_H264 candidate
  // makes use of threads.
  for (const Candidate& candidate : candidates) {
    if (!candidate.enabled)
      continue;
    auto handle = std::make_unique<DecoderHandle>(candidate.type, threads);
    if (handle->decoder)
      return handle;
  }
  return nullptr;
}

std::unique_ptr<DecoderHandle> CreateHandle(int32_t requested_type) {
  // dec_threads must outlive the creation calls that read it through a pointer.
  const DecoderConfig config = decoders_base::GetDecoderConfig();
  const int32_t type = SettleType(requested_type, config);
  if (type == kAutoSelect)
    return AutoSelectDecoder(&config.dec_threads);
  auto handle = std::make_unique<DecoderHandle>(type, &config.dec_threads);
  // A handle without a decoder is freed here; unlike the automatic choice, there is no fallback to
  // another type.
  if (!handle->decoder)
    return nullptr;
  return handle;
}

}  // namespace lumo2
