#include "backend_software/kit/video_decoder.h"

#include <algorithm>
#include <new>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include "backend_software/kit/picture_pool.h"
#include "platform/thread_handover.h"

namespace kit {

void CodecContextDeleter::operator()(AVCodecContext* ctx) const {
  avcodec_free_context(&ctx);
}
void ParserDeleter::operator()(AVCodecParserContext* parser) const {
  av_parser_close(parser);
}
void FrameDeleter::operator()(AVFrame* frame) const {
  av_frame_free(&frame);
}
void PacketDeleter::operator()(AVPacket* packet) const {
  av_packet_free(&packet);
}

namespace {

// libavcodec reports to the process-wide log; a back end must stay silent,
// so its messages are pushed below every level anyone prints (the level
// must stay within the low byte that the default log callback looks at).
constexpr int kQuietLogOffset = 128;

int ThreadCount(int32_t requested) {
  if (requested > 0)
    return std::min<int32_t>(requested, kMaxThreads);
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(std::min<unsigned>(n, kMaxThreads));
}

// Planar 8-bit layout of a libavcodec pixel format, and its sample depth.
bool PlanarLayout(int pix_fmt, ColorFormat* format, int* depth) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pix_fmt));
  if (!desc || ((desc->flags & AV_PIX_FMT_FLAG_PLANAR) == 0 && desc->nb_components > 1))
    return false;
  if (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL))
    return false;
  *depth = desc->comp[0].depth;
  if (desc->nb_components == 1) {
    *format = ColorFormat::kGray;
    return true;
  }
  if (desc->nb_components != 3)
    return false;
  if (desc->log2_chroma_w == 1 && desc->log2_chroma_h == 1)
    *format = ColorFormat::kYuv420;
  else if (desc->log2_chroma_w == 1 && desc->log2_chroma_h == 0)
    *format = ColorFormat::kYuv422;
  else if (desc->log2_chroma_w == 0 && desc->log2_chroma_h == 0)
    *format = ColorFormat::kYuv444;
  else
    return false;
  return true;
}

// Fills `picture` with the planes of `frame`, shifted by a crop offset.
bool Planes(const AVFrame* frame,
            ColorFormat format,
            int depth,
            int left,
            int top,
            int width,
            int height,
            DecodedPicture* picture) {
  if (left < 0 || top < 0 || width <= 0 || height <= 0 ||
      static_cast<int64_t>(left) + width > frame->width ||
      static_cast<int64_t>(top) + height > frame->height)
    return false;
  int bytes = depth > 8 ? 2 : 1;
  int shift_x = format == ColorFormat::kYuv420 || format == ColorFormat::kYuv422 ? 1 : 0;
  int shift_y = format == ColorFormat::kYuv420 ? 1 : 0;
  picture->format = format;
  picture->width = width;
  picture->height = height;
  picture->bit_depth = depth;
  int planes = format == ColorFormat::kGray ? 1 : 3;
  for (int i = 0; i < planes; ++i) {
    int x = i == 0 ? left : left >> shift_x;
    int y = i == 0 ? top : top >> shift_y;
    picture->planes[i] =
        frame->data[i] + static_cast<ptrdiff_t>(y) * frame->linesize[i] + x * bytes;
    picture->pitches[i] = frame->linesize[i];
  }
  return true;
}

}  // namespace

VideoDecoder::~VideoDecoder() = default;

Status VideoDecoder::Init(VideoDecoderParams* params) {
  if (!params || !params->input)
    return kErrInvalidParams;
  Reset();
  ctx_.reset(avcodec_alloc_context3(avcodec_find_decoder(static_cast<AVCodecID>(codec_id()))));
  frame_.reset(av_frame_alloc());
  captured_.reset(av_frame_alloc());
  packet_.reset(av_packet_alloc());
  if (!ctx_ || !frame_ || !captured_ || !packet_) {
    Reset();
    return kErrAlloc;
  }
  low_delay_ = params->low_delay;
  post_processing_ = params->post_processing;
  input_ = params->input;
  num_threads_ = params->num_threads;
  // The headers come before libavcodec is opened: they say how to set it up.
  Status s = ReadHeaders(params->input, true);
  if (s == kOk && HeadersComplete())
    s = Open();
  if (s != kOk)
    Reset();
  return s;
}

Status VideoDecoder::Open() {
  const AVCodec* codec = avcodec_find_decoder(static_cast<AVCodecID>(codec_id()));
  if (!codec)
    return kErrInit;
  ctx_->log_level_offset = kQuietLogOffset;
  // Cropping is applied here, exactly: libavcodec would round an odd left
  // crop down to keep its planes aligned.
  ctx_->apply_cropping = 0;
  // The MPEG-4 Part 2 decoder runs on the caller's thread alone.
  ctx_->thread_count = codec_id() == AV_CODEC_ID_H264 ? ThreadCount(num_threads_) : 1;
  // Picture buffers come from the pool every decoder shares.
  ctx_->opaque = this;
  ctx_->get_buffer2 = &VideoDecoder::GetBuffer;
  if (low_delay_) {
    // Frame threads hold pictures in flight; slices can be shared out
    // without that. Picture buffers are watched so that each picture can be
    // given out as soon as its access unit is decoded.
    ctx_->thread_type = FF_THREAD_SLICE;
    ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
  } else {
    ctx_->thread_type = FF_THREAD_FRAME;
#if FF_API_THREAD_SAFE_CALLBACKS
    // Without this mark, libavcodec has every frame thread wait for the
    // caller's thread to allocate its picture: while the caller converts a
    // picture, no thread can start a new one. The pool is thread-safe.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    ctx_->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
    // libavcodec only ever raises its reorder depth. Left to guess it, it
    // starts low and drops every picture that arrives "late" before it has
    // raised its guess; told the depth the stream needs, it drops none.
    ctx_->has_b_frames = ReorderDepth();
  }
  if (avcodec_open2(ctx_.get(), codec, nullptr) < 0)
    return kErrInit;
  Status s = OpenParser();
  opened_ = s == kOk;
  return s;
}

Status VideoDecoder::OpenParser() {
  parser_.reset(av_parser_init(codec_id()));
  if (!parser_)
    return kErrAlloc;
  reopen_parser_ = false;
  return kOk;
}

Status VideoDecoder::Reset() {
  parser_.reset();
  ctx_.reset();
  frame_.reset();
  captured_.reset();
  packet_.reset();
  headers_.clear();
  headers_fed_ = 0;
  new_capture_ = false;
  first_field_held_ = false;
  held_ = false;
  post_processing_ = nullptr;
  input_ = nullptr;
  opened_ = false;
  sent_.fill(SentUnit());
  next_serial_ = 0;
  expect_layout_ = false;
  return kOk;
}

void VideoDecoder::ExpectLayout(int width, int height, ColorFormat format) {
  expect_layout_ = true;
  expected_width_ = width;
  expected_height_ = height;
  expected_format_ = format;
}

Status VideoDecoder::GetInfo(VideoDecoderParams* info) {
  if (!info)
    return kErrInvalidParams;
  if (!ctx_)
    return kErrNotInitialized;
  DecodedPicture held;
  if (held_ && Describe(frame_.get(), held_cropped_, held_params_, &held)) {
    info->width = held.width;
    info->height = held.height;
    info->color_format = held.format;
    return kOk;
  }
  if (!HeadersComplete() && input_) {
    Status s = ReadHeaders(input_, false);
    if (s != kOk)
      return s;
  }
  if (HeadersComplete() && !opened_) {
    Status s = Open();
    if (s != kOk)
      return s;
  }
  return StreamInfo(info);
}

// Runs on libavcodec's frame threads in stream mode; frame mode (slice
// threads, the caller's thread) also watches the buffers taken.
int VideoDecoder::GetBuffer(AVCodecContext* ctx, AVFrame* frame, int flags) {
  auto* self = static_cast<VideoDecoder*>(ctx->opaque);
  int r = PicturePool::Shared().Get(ctx, frame, flags);
  if (r < 0 || !self || !self->low_delay_)
    return r;
  if (self->new_capture_ && self->CaptureFirstBuffer())
    return r;
  av_frame_unref(self->captured_.get());
  if (av_frame_ref(self->captured_.get(), frame) == 0) {
    self->new_capture_ = true;
    self->first_field_held_ = false;
    self->captured_params_ = self->sending_params_;
  }
  return r;
}

// Next access unit into packet_: first the header bytes Init consumed, then
// the input view. With `flush`, the parser gives up the access unit it keeps
// back while it waits for the start of the next one.
bool VideoDecoder::NextPacket(MediaData* in, bool flush) {
  if (reopen_parser_ && OpenParser() != kOk)
    throw std::bad_alloc();
  for (;;) {
    const uint8_t* src = nullptr;
    size_t n = 0;
    bool from_headers = headers_fed_ < headers_.size();
    if (from_headers) {
      src = headers_.data() + headers_fed_;
      n = headers_.size() - headers_fed_;
    } else if (in && in->GetDataSize() > 0) {
      src = in->GetDataPointer();
      n = in->GetDataSize();
    } else if (!flush) {
      return false;
    }
    // The parser reads up to AV_INPUT_BUFFER_PADDING_SIZE bytes past what it
    // is given. Input is the caller's and has no padding: hand the parser
    // all but the last bytes in place, and those last ones from a padded
    // copy.
    static_assert(sizeof(tail_) >= 2 * AV_INPUT_BUFFER_PADDING_SIZE, "room for the padding");
    const uint8_t* feed = src;
    size_t chunk = 0;
    if (n > AV_INPUT_BUFFER_PADDING_SIZE) {
      chunk = std::min<size_t>(n - AV_INPUT_BUFFER_PADDING_SIZE, 1 << 20);
    } else if (n > 0) {
      std::fill(std::copy(src, src + n, tail_.begin()), tail_.end(), 0);
      feed = tail_.data();
      chunk = n;
    }
    uint8_t* out = nullptr;
    int out_size = 0;
    int used = av_parser_parse2(parser_.get(), ctx_.get(), &out, &out_size, feed,
                                static_cast<int>(chunk), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    // The parser takes every byte it does not give back as a packet; make
    // sure a surprise can never stall this loop.
    if (used < 0 || static_cast<size_t>(used) > chunk || (used == 0 && out_size == 0))
      used = static_cast<int>(chunk);
    if (n == 0)
      reopen_parser_ = true;  // a flushed parser keeps stale state
    if (from_headers)
      headers_fed_ += static_cast<size_t>(used);
    else if (n > 0)
      in->MoveDataPointer(static_cast<size_t>(used));
    if (out_size > 0) {
      packet_->data = out;
      packet_->size = out_size;
      return true;
    }
    if (n == 0)
      return false;
  }
}

Status VideoDecoder::SendPacket() {
  sending_params_ = InspectPacket(packet_->data, static_cast<size_t>(packet_->size));
  // libavcodec gives each picture out with the number of the access unit
  // it came from.
  const int64_t serial = next_serial_++;
  sent_[static_cast<size_t>(serial) % sent_.size()] = {serial, sending_params_};
  packet_->pts = serial;
  int r = avcodec_send_packet(ctx_.get(), packet_.get());
  av_packet_unref(packet_.get());
  // A damaged access unit is skipped; decoding goes on with the next one.
  return r == AVERROR(ENOMEM) ? kErrAlloc : kOk;
}

PictureParams VideoDecoder::ParamsOf(const AVFrame* frame) const {
  if (frame->pts >= 0) {
    const SentUnit& unit = sent_[static_cast<size_t>(frame->pts) % sent_.size()];
    if (unit.serial == frame->pts)
      return unit.params;
  }
  return CurrentParams();
}

// kOk with the picture written, kLayoutChanged with nothing written, else
// the picture is dropped.
Status VideoDecoder::Deliver(const AVFrame* frame,
                             bool cropped,
                             const PictureParams& params,
                             VideoData* out) {
  if (frame->buf[0])
    platform::ReceiveHandover(frame->buf[0]->data);
  DecodedPicture picture;
  if (!post_processing_ || !Describe(frame, cropped, params, &picture))
    return kErrNotEnoughData;
  if (expect_layout_ && (picture.width != expected_width_ || picture.height != expected_height_ ||
                         picture.format != expected_format_))
    return kLayoutChanged;
  return post_processing_->Process(&picture, out) == kOk ? kOk : kErrNotEnoughData;
}

void VideoDecoder::Hold(bool cropped, const PictureParams& params) {
  held_ = true;
  held_cropped_ = cropped;
  held_params_ = params;
}

Status VideoDecoder::GetFrame(MediaData* in, VideoData* out) {
  if (!opened_ || !out)
    return kErrNotInitialized;
  return Decode(in, out);
}

Status VideoDecoder::DecodeAhead(MediaData* in) {
  if (!opened_ || low_delay_)
    return kErrNotInitialized;
  return Decode(in, nullptr);
}

bool VideoDecoder::FrameThreaded() const {
  return opened_ && (ctx_->active_thread_type & FF_THREAD_FRAME) != 0;
}

Status VideoDecoder::Decode(MediaData* in, VideoData* out) {
  try {
    if (held_) {
      if (!out)
        return kOk;
      Status s = Deliver(frame_.get(), held_cropped_, held_params_, out);
      if (s == kLayoutChanged)
        return s;
      held_ = false;
      av_frame_unref(frame_.get());
      if (s == kOk)
        return s;
    }
    // Whole pictures only come in frame mode; there a call of 3 bytes or
    // fewer holds none.
    if (low_delay_ && in && RejectsTinyInput() && in->GetDataSize() > 0 && in->GetDataSize() <= 3) {
      in->MoveDataPointer(in->GetDataSize());
      return kErrNotEnoughData;
    }
    return low_delay_ ? DecodeLowDelay(in, out) : DecodeReordered(in, out);
  } catch (const std::bad_alloc&) {
    return kErrAlloc;
  } catch (...) {
    return kErrInvalidStream;
  }
}

// Pictures in the order libavcodec gives them out (display order); the ones
// it holds back come out as more input arrives. Without `out` the next
// picture is held in frame_.
Status VideoDecoder::DecodeReordered(MediaData* in, VideoData* out) {
  for (;;) {
    int r = avcodec_receive_frame(ctx_.get(), frame_.get());
    if (r == 0) {
      const PictureParams params = ParamsOf(frame_.get());
      if (!out) {
        Hold(true, params);
        return kOk;
      }
      Status s = Deliver(frame_.get(), true, params, out);
      if (s == kLayoutChanged) {
        Hold(true, params);
        return s;
      }
      av_frame_unref(frame_.get());
      // A dropped picture does not end the call: "more data" must mean the
      // input is used up, or a stream of dropped pictures piles up input.
      if (s == kOk)
        return s;
      continue;
    }
    if (r == AVERROR(ENOMEM))
      return kErrAlloc;
    if (!NextPacket(in, in == nullptr))
      return kErrNotEnoughData;
    Status s = SendPacket();
    if (s != kOk)
      return s;
  }
}

// Each picture as soon as its access unit is decoded, taken from the buffer
// libavcodec decoded it into; libavcodec's own (reordered) output is only
// released. References stay, since the stream is never ended.
Status VideoDecoder::DecodeLowDelay(MediaData* in, VideoData* out) {
  for (;;) {
    if (!NextPacket(in, in == nullptr))
      return kErrNotEnoughData;
    new_capture_ = false;
    Status s = SendPacket();
    while (avcodec_receive_frame(ctx_.get(), frame_.get()) == 0)
      av_frame_unref(frame_.get());
    if (s != kOk)
      return s;
    bool field = parser_->picture_structure == AV_PICTURE_STRUCTURE_TOP_FIELD ||
                 parser_->picture_structure == AV_PICTURE_STRUCTURE_BOTTOM_FIELD;
    bool complete = false;
    if (new_capture_) {
      if (field)
        first_field_held_ = true;  // wait for the second field
      else
        complete = true;
    } else if (first_field_held_ && field) {
      complete = true;
      first_field_held_ = false;
    }
    if (!complete || !captured_->data[0])
      continue;
    s = Deliver(captured_.get(), false, captured_params_, out);
    if (s == kLayoutChanged) {
      av_frame_move_ref(frame_.get(), captured_.get());
      Hold(false, captured_params_);
      return s;
    }
    av_frame_unref(captured_.get());
    if (s == kOk)
      return s;
  }
}

// H.264 -----------------------------------------------------------------

int H264VideoDecoder::codec_id() const {
  return AV_CODEC_ID_H264;
}

namespace {

// NAL units that may come before the first slice of a stream.
bool IsHeaderNal(int type) {
  return type == 6 || type == 7 || type == 8 || type == 9 || (type >= 10 && type <= 18);
}

// End of the NAL unit that starts at `begin`: the next start code's first
// zero byte, or `size`.
size_t NalEnd(const uint8_t* data, size_t size, size_t begin, size_t* next) {
  *next = FindStartCode(data, size, begin);
  if (*next == size)
    return size;
  size_t end = *next - 3;
  while (end > begin && data[end - 1] == 0)
    --end;
  return end;
}

}  // namespace

void H264VideoDecoder::NoteParameterSet(const uint8_t* nal, size_t size) {
  H264Sps sps;
  int pps_id = 0;
  int sps_id = 0;
  if (ParseH264Sps(nal, size, &sps)) {
    sps_ = sps;
    have_sps_ = true;
    sps_by_id_[static_cast<size_t>(sps.id)] = sps;
    sps_known_[static_cast<size_t>(sps.id)] = true;
  } else if (ParseH264PpsIds(nal, size, &pps_id, &sps_id)) {
    sps_of_pps_[static_cast<size_t>(pps_id)] = sps_id;
  }
}

// The parameter sets before the stream's first picture. A block may end
// anywhere, even inside a start code: the bytes kept so far and the new ones
// are read as one, and whatever belongs to the headers is kept, to be
// decoded first. Before any SPS, pictures cannot be decoded and are dropped,
// so that a stream joined part-way starts at its next SPS.
Status H264VideoDecoder::ReadHeaders(MediaData* in, bool at_init) {
  if (at_init) {
    have_sps_ = false;
    sps_known_.fill(false);
    sps_of_pps_.fill(-1);
    if (FindStartCode(in->GetDataPointer(), in->GetDataSize(), 0) == in->GetDataSize())
      return kErrSyncCodeNotFound;
  }
  const size_t kept = headers_.size();
  const uint8_t* data = in->GetDataPointer();
  size_t size = in->GetDataSize();
  std::vector<uint8_t> joined;
  if (kept != 0) {
    joined = headers_;
    joined.insert(joined.end(), data, data + size);
    data = joined.data();
    size = joined.size();
  }
  // The last three bytes may begin a start code.
  const size_t last = size >= 3 ? size - 3 : 0;
  size_t pos = FindStartCode(data, size, 0);
  size_t keep_from = pos < size ? pos - 3 : last;
  size_t stop = size;
  while (pos < size) {
    int type = data[pos] & 0x1f;
    if (!IsHeaderNal(type)) {
      if (have_sps_) {
        stop = pos - 3;
        break;
      }
      size_t next = FindStartCode(data, size, pos);
      keep_from = next < size ? next - 3 : std::max(pos - 3, last);
      pos = next;
      continue;
    }
    size_t next = 0;
    size_t end = NalEnd(data, size, pos, &next);
    // In stream mode a NAL unit at the end of the data may go on in the
    // next block; a call of frame mode ends with whole ones.
    if (next < size || low_delay())
      NoteParameterSet(data + pos, end - pos);
    pos = next;
  }
  // Bytes kept before stay kept: the parser reads them first either way.
  stop = std::max(stop, kept);
  keep_from = std::min(keep_from, stop);
  headers_.assign(data + keep_from, data + stop);
  in->MoveDataPointer(stop - kept);
  return kOk;
}

PictureParams H264VideoDecoder::InspectPacket(const uint8_t* data, size_t size) {
  for (size_t pos = FindStartCode(data, size, 0); pos < size;) {
    int type = data[pos] & 0x1f;
    if (!IsHeaderNal(type)) {
      // The picture's own SPS: the one its first slice's PPS names.
      int pps_id = 0;
      if (ParseH264SlicePps(data + pos, size - pos, &pps_id)) {
        int sps_id = sps_of_pps_[static_cast<size_t>(pps_id)];
        if (sps_id >= 0 && sps_known_[static_cast<size_t>(sps_id)]) {
          const H264Sps& sps = sps_by_id_[static_cast<size_t>(sps_id)];
          return {true,          sps.width,    sps.height,
                  sps.crop_left, sps.crop_top, sps.chroma_format_idc == 0};
        }
      }
      break;
    }
    size_t next = 0;
    size_t end = NalEnd(data, size, pos, &next);
    if (type == 7 || type == 8)
      NoteParameterSet(data + pos, end - pos);
    pos = next;
  }
  return CurrentParams();
}

PictureParams H264VideoDecoder::CurrentParams() const {
  if (!have_sps_)
    return {};
  return {true,           sps_.width,    sps_.height,
          sps_.crop_left, sps_.crop_top, sps_.chroma_format_idc == 0};
}

int H264VideoDecoder::ReorderDepth() const {
  // libavcodec holds at most 15 pictures back for reordering.
  constexpr int kMostHeld = 15;
  return have_sps_ ? std::min(H264ReorderDepth(sps_), kMostHeld) : 0;
}

Status H264VideoDecoder::StreamInfo(VideoDecoderParams* info) const {
  if (!have_sps_)
    return kErrNotEnoughData;
  info->width = sps_.width;
  info->height = sps_.height;
  static constexpr ColorFormat kByChroma[] = {ColorFormat::kGray, ColorFormat::kYuv420,
                                              ColorFormat::kYuv422, ColorFormat::kYuv444};
  info->color_format = kByChroma[sps_.chroma_format_idc];
  return kOk;
}

bool H264VideoDecoder::Describe(const AVFrame* frame,
                                bool cropped,
                                const PictureParams& params,
                                DecodedPicture* picture) const {
  ColorFormat format;
  int depth = 0;
  if (!PlanarLayout(frame->format, &format, &depth))
    return false;
  // Monochrome streams come out as 4:2:0 with grey chroma.
  if (params.grey)
    format = ColorFormat::kGray;
  if (cropped) {
    int left = static_cast<int>(frame->crop_left);
    int top = static_cast<int>(frame->crop_top);
    return Planes(frame, format, depth, left, top,
                  frame->width - left - static_cast<int>(frame->crop_right),
                  frame->height - top - static_cast<int>(frame->crop_bottom), picture);
  }
  if (!params.known)
    return false;
  return Planes(frame, format, depth, params.crop_left, params.crop_top, params.width,
                params.height, picture);
}

// MPEG-4 Part 2 ----------------------------------------------------------

int MPEG4VideoDecoder::codec_id() const {
  return AV_CODEC_ID_MPEG4;
}

Status MPEG4VideoDecoder::ReadHeaders(MediaData* in, bool at_init) {
  if (!at_init)
    return kOk;
  vol_ = Mpeg4Vol();
  const uint8_t* data = in->GetDataPointer();
  size_t size = in->GetDataSize();
  size_t pos = FindStartCode(data, size, 0);
  if (pos == size)
    return kErrSyncCodeNotFound;
  // In stream mode the data may end before the layer header does: more is
  // needed. A call of frame mode carries whole headers.
  const Status cut_short = low_delay() ? kErrInit : kErrSyncCodeNotFound;
  for (; pos < size; pos = FindStartCode(data, size, pos)) {
    uint8_t code = data[pos];
    if (code >= 0x20 && code <= 0x2f) {
      size_t next = FindStartCode(data, size, pos + 1);
      if (!ParseMpeg4Vol(data + pos + 1, next - pos - 1, &vol_))
        return next == size ? cut_short : kErrInit;
      size_t n = next == size ? size : next - 3;
      headers_.insert(headers_.end(), data, data + n);
      in->MoveDataPointer(n);
      return kOk;
    }
    if (code == 0xb6)  // a picture before any layer header
      return kErrInit;
  }
  return cut_short;
}

PictureParams MPEG4VideoDecoder::InspectPacket(const uint8_t* data, size_t size) {
  // A new layer header comes at the start of the access unit it opens.
  for (size_t pos = FindStartCode(data, size, 0); pos < size && data[pos] != 0xb6;) {
    size_t next = FindStartCode(data, size, pos + 1);
    Mpeg4Vol vol;
    if (data[pos] >= 0x20 && data[pos] <= 0x2f &&
        ParseMpeg4Vol(data + pos + 1, next - pos - 1, &vol))
      vol_ = vol;
    pos = next;
  }
  return CurrentParams();
}

PictureParams MPEG4VideoDecoder::CurrentParams() const {
  if (vol_.width == 0 || vol_.height == 0)
    return {};
  return {true, vol_.width, vol_.height, 0, 0, false};
}

Status MPEG4VideoDecoder::StreamInfo(VideoDecoderParams* info) const {
  if (vol_.width == 0 || vol_.height == 0)
    return kErrNotEnoughData;
  info->width = vol_.width;
  info->height = vol_.height;
  info->color_format = ColorFormat::kYuv420;
  return kOk;
}

bool MPEG4VideoDecoder::Describe(const AVFrame* frame,
                                 bool cropped,
                                 const PictureParams& params,
                                 DecodedPicture* picture) const {
  ColorFormat format;
  int depth = 0;
  if (!PlanarLayout(frame->format, &format, &depth))
    return false;
  if (!cropped && !params.known)
    return false;
  int width = cropped ? frame->width : params.width;
  int height = cropped ? frame->height : params.height;
  return Planes(frame, format, depth, 0, 0, width, height, picture);
}

}  // namespace kit
