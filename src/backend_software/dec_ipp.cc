#include "backend_software/dec_ipp.h"

#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

#include "decoder_interface/decoder_status.h"

namespace decoder_ipp {
namespace {

// Process-wide: guards the kit decoders' Reset and Init, so that the
// (re)initialisations of all decoder objects follow one another.
std::mutex kit_mutex;

constexpr int32_t kAutomatic = -1;
// The flags word that SetParams hands to the kit; our kit never reads it.
constexpr uint32_t kSetParamsKitFlags = 4;

int32_t FormatCode(kit::ColorFormat format) {
  return static_cast<int32_t>(format);
}

kit::ColorFormat ToColorFormat(int32_t code) {
  return static_cast<kit::ColorFormat>(code);
}

int32_t ToFrameFormat(int32_t color_format) {
  switch (ToColorFormat(color_format)) {
    case kit::ColorFormat::kGray:
      return FRAME_FORMAT_GRAY;
    case kit::ColorFormat::kYv12:
      return FRAME_FORMAT_YV12;
    case kit::ColorFormat::kNv12:
      return FRAME_FORMAT_NV12;
    case kit::ColorFormat::kYuv420:
      return FRAME_FORMAT_YUV420;
    case kit::ColorFormat::kYuv422:
      return FRAME_FORMAT_YUV422;
    case kit::ColorFormat::kYuv444:
      return FRAME_FORMAT_YUV444;
    default:
      return FRAME_FORMAT_OTHER;
  }
}

// The kit's statuses keep the numbers of the codes they become, so that a
// host sees the kit's own status; only kErrUnsupported is folded into another.
static_assert(kit::kOk == DEC_OK && kit::kWrnKit1 == DEC_WRN_KIT_1 &&
                  kit::kWrnKit2 == DEC_WRN_KIT_2 && kit::kWrnKit3 == DEC_WRN_KIT_3 &&
                  kit::kErrFailed == DEC_ERR_FAILED &&
                  kit::kErrNotInitialized == DEC_ERR_NOT_INITIALIZED &&
                  kit::kErrNotEnoughData == DEC_ERR_NOT_ENOUGH_DATA &&
                  kit::kErrTimeout == DEC_ERR_TIMEOUT && kit::kErrInit == DEC_ERR_INIT_FAILED &&
                  kit::kErrSyncCodeNotFound == DEC_ERR_NO_SYNC_CODE &&
                  kit::kErrNotEnoughBuffer == DEC_ERR_BUFFER_SIZE &&
                  kit::kErrEndOfStream == DEC_ERR_END_OF_STREAM && kit::kErrOpen == DEC_ERR_OPEN &&
                  kit::kErrAlloc == DEC_ERR_ALLOC && kit::kErrKit882 == DEC_ERR_KIT_882 &&
                  kit::kErrInvalidStream == DEC_ERR_INVALID_STREAM &&
                  kit::kErrNotImplemented == DEC_ERR_NOT_IMPLEMENTED &&
                  kit::kErrInvalidParams == DEC_ERR_BAD_PARAMS,
              "kit statuses pass on with their numbers");

}  // namespace

int32_t MapKitStatus(kit::Status status) {
  switch (status) {
    case kit::kOk:
      return DEC_OK;
    case kit::kWrnKit1:
      return DEC_WRN_KIT_1;
    case kit::kWrnKit2:
      return DEC_WRN_KIT_2;
    case kit::kWrnKit3:
      return DEC_WRN_KIT_3;
    case kit::kErrFailed:
      return DEC_ERR_FAILED;
    case kit::kErrNotInitialized:
      return DEC_ERR_NOT_INITIALIZED;
    case kit::kErrNotEnoughData:
      return DEC_ERR_NOT_ENOUGH_DATA;
    case kit::kErrTimeout:
      return DEC_ERR_TIMEOUT;
    case kit::kErrInit:
      return DEC_ERR_INIT_FAILED;
    case kit::kErrSyncCodeNotFound:
      return DEC_ERR_NO_SYNC_CODE;
    case kit::kErrNotEnoughBuffer:
      return DEC_ERR_BUFFER_SIZE;
    case kit::kErrEndOfStream:
      return DEC_ERR_END_OF_STREAM;
    case kit::kErrOpen:
      return DEC_ERR_OPEN;
    case kit::kErrAlloc:
      return DEC_ERR_ALLOC;
    case kit::kErrKit882:
      return DEC_ERR_KIT_882;
    case kit::kErrInvalidStream:
      return DEC_ERR_INVALID_STREAM;
    case kit::kErrUnsupported:
      // A stream the kit cannot decode counts as a failed initialisation.
      return DEC_ERR_INIT_FAILED;
    case kit::kErrNotImplemented:
      return DEC_ERR_NOT_IMPLEMENTED;
    case kit::kErrInvalidParams:
      return DEC_ERR_BAD_PARAMS;
    default:
      return DEC_ERR_UNKNOWN;
  }
}

kit::Status InitKitDecoder(const DecoderSetup& setup,
                           std::unique_ptr<kit::VideoDecoderParams>* params,
                           std::unique_ptr<kit::VideoDecoder>* decoder) {
  if (*decoder && *params) {
    std::lock_guard<std::mutex> lock(kit_mutex);
    (*decoder)->Reset();
  } else {
    decoder->reset();
    params->reset();
    switch (setup.stream_type) {
      case kit::kStreamTypeH264:
        decoder->reset(new (std::nothrow) kit::H264VideoDecoder);
        params->reset(new (std::nothrow) kit::H264VideoDecoderParams);
        break;
      case kit::kStreamTypeMpeg4:
        decoder->reset(new (std::nothrow) kit::MPEG4VideoDecoder);
        params->reset(new (std::nothrow) kit::VideoDecoderParams);
        break;
      default:
        break;
    }
    if (!*decoder || !*params) {
      decoder->reset();
      params->reset();
      return kit::kErrAlloc;
    }
  }
  kit::VideoDecoderParams& p = **params;
  p.stream_type = setup.stream_type;
  p.num_threads = setup.threads;
  p.flags = setup.kit_flags;
  p.post_processing = setup.post_processing;
  p.input = setup.input;
  p.low_delay = setup.low_delay;

  std::lock_guard<std::mutex> lock(kit_mutex);
  kit::Status s = (*decoder)->Init(&p);
  if (s != kit::kOk) {
    decoder->reset();
    params->reset();
  }
  return s;
}

DecIPP::DecIPP(int32_t decoder_type)
    : type(decoder_type),
      kit_stream_type(decoder_type == DEC_TYPE_H264 ? kit::kStreamTypeH264 : kit::kStreamTypeMpeg4),
      input_view(new kit::MediaData),
      output_picture(new kit::VideoData) {}

DecIPP::~DecIPP() {
  FinishAhead();
  input_view.reset();
  output_picture.reset();
  decoder.reset();
  decoder_params.reset();
  color_params.reset();
  depth_params.reset();
  post_processing.reset();
  std::vector<uint8_t>().swap(pending_storage);
}

int32_t DecIPP::SetParams(const DecoderParams* params) {
  FinishAhead();
  if (!params)
    return DEC_ERR_NULL_HANDLE;
  switch (params->output_format) {
    case OUT_FORMAT_GRAY:
      requested_color_format = FormatCode(kit::ColorFormat::kGray);
      break;
    case OUT_FORMAT_YUY2:
      requested_color_format = FormatCode(kit::ColorFormat::kYuy2);
      break;
    case OUT_FORMAT_RGB24:
      requested_color_format = FormatCode(kit::ColorFormat::kRgb24);
      break;
    case OUT_FORMAT_BGR24:
      requested_color_format = FormatCode(kit::ColorFormat::kBgr24);
      break;
    default:
      requested_color_format = kAutomatic;
      break;
  }
  decoder_setup.kit_flags = kSetParamsKitFlags;
  int32_t threads = params->threads;
  decoder_setup.threads =
      threads < 0 ? 0 : (threads > kit::kMaxThreads ? kit::kMaxThreads : threads);
  return DEC_OK;
}

int32_t DecIPP::SetParser2(void*) {
  return DEC_ERR_NOT_IMPLEMENTED;
}

int32_t DecIPP::GetFrame2(void*) {
  return DEC_ERR_NOT_IMPLEMENTED;
}

void DecIPP::ResetInput() {
  ahead_ran = false;
  ahead_error = nullptr;
  draining = false;
  pending.exchange(0);
  read_offset = 0;
  input_view->Reset();
}

int32_t DecIPP::SetBytes(const uint8_t* data,
                         uint32_t size,
                         int32_t copy_input,
                         int32_t new_stream,
                         int32_t mode) {
  FinishAhead();
  if (!data || size == 0)
    return DEC_ERR_BAD_PARAMS;
  if (new_stream == 0 && mode != frame_mode) {
    frame_mode = mode;
    reinit_requested = true;
    ResetInput();
  } else {
    frame_mode = mode;
    // A request stays until a GetFrameInfo serves it: more bytes of the new
    // stream do not take it back.
    reinit_requested = reinit_requested || new_stream != 0;
    if (new_stream != 0 || frame_mode != 0)
      ResetInput();
  }
  // Stream mode goes on where the decoder stopped: lent bytes it has not
  // consumed come before the new ones, in our own copy, since the caller may
  // reuse them once this call has returned.
  if (pending.load() == 0 && input_view->GetDataSize() > 0)
    AppendPending(input_view->GetDataPointer(), input_view->GetDataSize());
  if (pending.load() + size > kMaxPending) {
    // Lent bytes left over are in our own copy by now: let the view show
    // that copy, or nothing.
    if (pending.load() != 0) {
      input_view->SetBufferPointer(pending_storage.data() + read_offset, pending.load());
      input_view->SetDataSize(pending.load());
    } else {
      input_view->Reset();
    }
    return DEC_ERR_INPUT_TOO_LARGE;
  }
  if (pending.load() != 0 || copy_input != 0) {
    AppendPending(data, size);
    input_view->SetBufferPointer(pending_storage.data() + read_offset, pending.load());
    input_view->SetDataSize(pending.load());
  } else {
    read_offset = 0;
    input_view->SetBufferPointer(data, size);
    input_view->SetDataSize(size);
  }
  // The background decoding found the input used up; with these bytes the
  // next GetFrame decodes on. A picture it holds stays the next one.
  if (ahead_ran && !ahead_error &&
      (ahead_status == kit::kErrNotEnoughData || ahead_status == kit::kErrSyncCodeNotFound))
    ahead_ran = false;
  return DEC_OK;
}

void DecIPP::AppendPending(const uint8_t* src, uint64_t n) {
  if (!src || n == 0)
    return;
  uint64_t held = pending.load();
  if (held == 0) {
    read_offset = 0;
    pending_storage.resize(n);
  } else {
    if (read_offset != 0) {
      std::memmove(pending_storage.data(), pending_storage.data() + read_offset, held);
      read_offset = 0;
    }
    if (pending_storage.size() - held < n)
      pending_storage.resize(held + n);
  }
  std::memcpy(pending_storage.data() + read_offset + held, src, n);
  pending.fetch_add(n);
}

void DecIPP::Consume(uint64_t size_before) {
  uint64_t consumed = size_before - static_cast<uint64_t>(input_view->GetDataSize());
  uint64_t held = pending.load();
  if (held == 0)
    return;
  if (consumed > held)
    throw std::runtime_error("overrun");
  read_offset += consumed;
  pending.fetch_sub(consumed);
}

int32_t DecIPP::GetFrameInfo(int32_t* width, int32_t* height, int32_t* format) {
  FinishAhead();
  if (!width || !height || !format)
    return DEC_ERR_NULL_HANDLE;
  *width = 0;
  *height = 0;
  auto fail = [&](int32_t status) {
    *width = 0;
    *height = 0;
    *format = 0;
    return status;
  };
  if (reinit_requested || !decoder_ready) {
    stream_width = 0;
    stream_height = 0;
    decoder_setup.stream_type = kit_stream_type;
    decoder_setup.input = input_view.get();
    decoder_setup.low_delay = frame_mode != 0;

    std::unique_ptr<kit::VideoProcessing> chain(new kit::VideoProcessing);
    std::unique_ptr<kit::VideoDepthConversionParams> depth(new kit::VideoDepthConversionParams);
    std::unique_ptr<kit::VideoColorConversionParams> color(new kit::VideoColorConversionParams);
    chain->AddFilter(std::make_unique<kit::VideoDepthConversion>(*depth));
    chain->AddFilter(std::make_unique<kit::VideoColorConversion>(*color));
    // The decoder still points at the old chain: it goes only once the
    // decoder has been reset or freed in InitKitDecoder.
    std::unique_ptr<kit::VideoProcessing> old_chain = std::move(post_processing);
    post_processing = std::move(chain);
    depth_params = std::move(depth);
    color_params = std::move(color);
    decoder_setup.post_processing = post_processing.get();

    uint64_t before = input_view->GetDataSize();
    kit::Status s = InitKitDecoder(decoder_setup, &decoder_params, &decoder);
    Consume(before);
    if (s != kit::kOk) {
      decoder_ready = false;
      return fail(s == kit::kErrSyncCodeNotFound ? DEC_ERR_NOT_ENOUGH_DATA
                                                 : DEC_ERR_NOT_INITIALIZED);
    }
    reinit_requested = false;
    decoder_ready = true;
  }
  if (stream_width == 0 || stream_height == 0) {
    kit::VideoDecoderParams info;
    uint64_t before = input_view->GetDataSize();
    kit::Status s = decoder->GetInfo(&info);
    Consume(before);
    if (s != kit::kOk)
      return fail(MapKitStatus(s));
    stream_width = info.width;
    stream_height = info.height;
    stream_color_format = FormatCode(info.color_format);
    decoder->ExpectLayout(stream_width, stream_height, info.color_format);
  }
  if (stream_width != 0 && stream_height != 0) {
    *width = stream_width;
    *height = stream_height;
    *format = ToFrameFormat(stream_color_format);
    return DEC_OK;
  }
  return fail(DEC_ERR_NOT_INITIALIZED);
}

int32_t DecIPP::GetFrame(uint8_t* dst, uint32_t dst_size) {
  FinishAhead();
  if (!dst || dst_size == 0)
    return DEC_ERR_BAD_PARAMS;
  int32_t format = requested_color_format;
  if (format == kAutomatic) {
    format = stream_color_format == FormatCode(kit::ColorFormat::kGray)
                 ? FormatCode(kit::ColorFormat::kGray)
                 : FormatCode(kit::ColorFormat::kYuy2);
  }
  if (format != output_color_format || stream_width != output_width ||
      stream_height != output_height) {
    output_picture->Reset();
    output_picture->SetAlignment(8);
    output_picture->Init(stream_width, stream_height, ToColorFormat(format), 0);
    output_color_format = format;
    output_width = stream_width;
    output_height = stream_height;
  }
  if (output_picture->SetBufferPointer(dst, dst_size) != kit::kOk) {
    output_color_format = -1;
    output_width = 0;
    output_height = 0;
    return DEC_ERR_BUFFER_SIZE;
  }
  kit::Status s = DecodeStep(output_picture.get());
  output_picture->ReleaseBuffer();
  // Only where decoding has threads of its own already: a decoder told to
  // use one thread keeps to its caller's, for hosts that fork or count
  // their threads.
  if (s == kit::kOk && frame_mode == 0 && decoder->FrameThreaded())
    StartAhead();
  if (s == kit::kErrSyncCodeNotFound)
    return DEC_ERR_NOT_ENOUGH_DATA;
  // The picture's size or format is not what GetFrameInfo reported: it
  // waits in the kit until GetFrameInfo has reported its own.
  if (s == kit::kLayoutChanged) {
    stream_width = 0;
    stream_height = 0;
    return DEC_ERR_NOT_INITIALIZED;
  }
  return MapKitStatus(s);
}

kit::Status DecIPP::DecodeStep(kit::VideoData* out) {
  // No picture before GetFrameInfo has reported the stream's size: it
  // would go out in a layout the caller was not told.
  if (reinit_requested || !decoder_ready || !decoder || stream_width == 0 || stream_height == 0)
    return kit::kErrNotInitialized;
  if (ahead_ran) {
    ahead_ran = false;
    if (ahead_error)
      std::rethrow_exception(std::exchange(ahead_error, nullptr));
    if (ahead_status != kit::kOk)
      return ahead_status;
  }
  uint64_t before = input_view->GetDataSize();
  kit::Status s = kit::kOk;
  if (frame_mode == 0) {
    s = decoder->GetFrame(input_view.get(), out);
  } else {
    for (int attempt = 0; attempt < 5; ++attempt) {
      s = decoder->GetFrame(draining ? nullptr : input_view.get(), out);
      if (s != kit::kErrNotEnoughData)
        break;
      if (input_view->GetDataSize() == 0)
        break;
    }
    if ((s == kit::kErrNotEnoughData || s == kit::kErrSyncCodeNotFound) && !draining) {
      draining = true;
      s = decoder->GetFrame(nullptr, out);
    }
  }
  FinishStep(before);
  return s;
}

void DecIPP::FinishStep(uint64_t size_before) {
  Consume(size_before);
  // Lent bytes left over must outlive the caller's next SetBytes, which adds
  // to them.
  if (frame_mode == 0 && pending.load() == 0 && input_view->GetDataSize() > 0)
    AppendPending(input_view->GetDataPointer(), input_view->GetDataSize());
}

// The decoding half of the next GetFrame needs nothing the caller may change
// before it: run it now, while the caller is away (out of process, while the
// host copies the picture out), and leave the conversion to that GetFrame,
// under the settings it finds then.
void DecIPP::StartAhead() {
  ahead_ran = true;
  ahead_status = kit::kOk;
  ahead_error = nullptr;
  ahead.Start([this] {
    try {
      uint64_t before = input_view->GetDataSize();
      ahead_status = decoder->DecodeAhead(input_view.get());
      FinishStep(before);
    } catch (...) {
      ahead_error = std::current_exception();
    }
  });
}

}  // namespace decoder_ipp
