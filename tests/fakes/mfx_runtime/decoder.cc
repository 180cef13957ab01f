// Decoding in the test runtime. Access units are cut from the caller's
// bitstream with libavcodec's parser, which keeps the last one until the next
// begins (or the input ends with a null bitstream), as a runtime that cannot
// see picture ends does. Each decoded picture is captured as soon as its
// access unit is decoded: in stream mode pictures come out in libavcodec's
// display order, and a drain gives out the captured ones that are still
// held without ending the stream, so references survive it.
#include <algorithm>
#include <atomic>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "avc_syntax.h"
#include "runtime.h"

namespace fake_mfx {
namespace {

// Added to the codec context's log_level_offset in Init, which raises the level of every
// libavcodec message from this decoder.
constexpr int kQuietLogOffset = 128;
constexpr size_t kChunk = 1 << 16;
// Cap on the captured pictures that libavcodec has not yet output.
constexpr size_t kMaxPending = 40;
constexpr int kMaxDimension = 4096;
// Sync point values come from one process-wide counter starting at 1, so none is null and no two
// decoders share one.
std::atomic<uintptr_t> g_next_sync{1};

// Rounds up to a multiple of to: Align(1080, 16) = 1088 and Align(1920, 16) = 1920.
uint16_t Align(int value, int to) {
  return static_cast<uint16_t>((value + to - 1) / to * to);
}

// Only NV12 with 4:2:0 or grey chroma, the layouts Deliver writes.
bool Supported(const mfxFrameInfo& info) {
  return info.FourCC == MFX_FOURCC_NV12 && (info.ChromaFormat == MFX_CHROMAFORMAT_YUV420 ||
                                            info.ChromaFormat == MFX_CHROMAFORMAT_YUV400);
}

}  // namespace

void FrameDeleter::operator()(AVFrame* frame) const {
  av_frame_free(&frame);
}

// Finds the first SPS, moves DataOffset to its start code and returns MORE_DATA until both that
// SPS and a later PPS are followed by another start code, so their ends are known. Only then is
// the SPS parsed and FrameInfo, profile and level filled; an SPS it cannot parse gives
// UNSUPPORTED.
mfxStatus DecodeHeader(mfxBitstream* bs, mfxVideoParam* par) {
  if (!bs || !par)
    return MFX_ERR_NULL_PTR;
  if (par->mfx.CodecId != MFX_CODEC_AVC)
    return MFX_ERR_UNSUPPORTED;
  if (!bs->Data || uint64_t{bs->DataOffset} + bs->DataLength > bs->MaxLength)
    return MFX_ERR_UNDEFINED_BEHAVIOR;
  const uint8_t* data = bs->Data + bs->DataOffset;
  const std::vector<NalUnit> units = SplitNalUnits(data, bs->DataLength);
  auto sps_unit =
      std::find_if(units.begin(), units.end(), [](const NalUnit& unit) { return unit.type == 7; });
  if (sps_unit == units.end()) {
    // Nothing before a sequence header is of use; keep what may be the
    // beginning of a start code.
    const uint32_t consumed = bs->DataLength > 3 ? bs->DataLength - 3 : 0;
    bs->DataOffset += consumed;
    bs->DataLength -= consumed;
    return MFX_ERR_MORE_DATA;
  }
  // A later call then starts at this SPS instead of searching the discarded bytes again.
  const uint32_t before = static_cast<uint32_t>(sps_unit->start_code);
  bs->DataOffset += before;
  bs->DataLength -= before;
  // Searches from the SPS onward, so a PPS before it does not count.
  const bool pps = std::any_of(
      sps_unit, units.end(), [](const NalUnit& unit) { return unit.type == 8 && unit.terminated; });
  if (!sps_unit->terminated || !pps)
    return MFX_ERR_MORE_DATA;
  Sps sps;
  if (!ParseSps(data + sps_unit->begin, sps_unit->end - sps_unit->begin, &sps))
    return MFX_ERR_UNSUPPORTED;

  mfxFrameInfo& info = par->mfx.FrameInfo;
  const bool deep = sps.bit_depth_luma > 8 || sps.bit_depth_chroma > 8;
  switch (sps.chroma_format_idc) {
    case 0:
      info.FourCC = deep ? MFX_FOURCC_P010 : MFX_FOURCC_NV12;
      info.ChromaFormat = MFX_CHROMAFORMAT_YUV400;
      break;
    case 1:
      info.FourCC = deep ? MFX_FOURCC_P010 : MFX_FOURCC_NV12;
      info.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
      break;
    case 2:
      info.FourCC = deep ? MFX_FOURCC_Y210 : MFX_FOURCC_YUY2;
      info.ChromaFormat = MFX_CHROMAFORMAT_YUV422;
      break;
    default:
      info.FourCC = deep ? MFX_FOURCC_Y410 : MFX_FOURCC_AYUV;
      info.ChromaFormat = MFX_CHROMAFORMAT_YUV444;
      break;
  }
  info.BitDepthLuma = static_cast<mfxU16>(sps.bit_depth_luma);
  info.BitDepthChroma = static_cast<mfxU16>(sps.bit_depth_chroma);
  info.Width = Align(sps.CodedWidth(), 16);
  info.Height = Align(sps.CodedHeight(), sps.frame_mbs_only ? 16 : 32);
  // Converts crop units to pixels: a 4:2:0 frame of 1088 lines with crop_bottom 4 gets CropH 1088
  // - 8 = 1080.
  info.CropX = static_cast<mfxU16>(sps.crop_left * sps.CropUnitX());
  info.CropY = static_cast<mfxU16>(sps.crop_top * sps.CropUnitY());
  info.CropW =
      static_cast<mfxU16>(sps.CodedWidth() - (sps.crop_left + sps.crop_right) * sps.CropUnitX());
  info.CropH =
      static_cast<mfxU16>(sps.CodedHeight() - (sps.crop_top + sps.crop_bottom) * sps.CropUnitY());
  info.PicStruct = sps.frame_mbs_only ? MFX_PICSTRUCT_PROGRESSIVE : MFX_PICSTRUCT_UNKNOWN;
  // Frame rate and aspect ratio are fixed values, not read from the stream.
  info.FrameRateExtN = 30;
  info.FrameRateExtD = 1;
  info.AspectRatioW = 1;
  info.AspectRatioH = 1;
  par->mfx.CodecProfile = static_cast<mfxU16>(sps.profile_idc);
  par->mfx.CodecLevel = static_cast<mfxU16>(sps.level_idc);
  return MFX_ERR_NONE;
}

// Checks the codec, an output IO pattern, the format (unless the all_formats knob is set) and the
// size, then returns the caller's FrameInfo. NumFrameMin is AsyncDepth with a floor of 1, and
// NumFrameSuggested comes from the surfaces knob or is depth + 1, so AsyncDepth 0 gives 1 and 2.
mfxStatus QueryIOSurf(const mfxVideoParam* par, mfxFrameAllocRequest* request) {
  if (!par || !request)
    return MFX_ERR_NULL_PTR;
  if (par->mfx.CodecId != MFX_CODEC_AVC)
    return MFX_ERR_UNSUPPORTED;
  if ((par->IOPattern & (MFX_IOPATTERN_OUT_SYSTEM_MEMORY | MFX_IOPATTERN_OUT_VIDEO_MEMORY)) == 0)
    return MFX_ERR_INVALID_VIDEO_PARAM;
  const mfxFrameInfo& info = par->mfx.FrameInfo;
  // Like the GPU runtime on Linux: 8-bit 4:2:0 (and grey) only.
  if (!GetKnobs().all_formats && !Supported(info))
    return MFX_ERR_UNSUPPORTED;
  if (info.Width == 0 || info.Height == 0 || info.Width > kMaxDimension ||
      info.Height > kMaxDimension)
    return MFX_ERR_UNSUPPORTED;
  *request = mfxFrameAllocRequest{};
  request->Info = info;
  // Injected failure: the request asks for half the width.
  if (FailsNow("small_request")) {
    request->Info.Width = static_cast<mfxU16>(info.Width / 2);
    request->Info.CropW = static_cast<mfxU16>(info.CropW / 2);
  }
  const int depth = std::max<int>(par->AsyncDepth, 1);
  request->NumFrameMin = static_cast<mfxU16>(depth);
  request->NumFrameSuggested =
      static_cast<mfxU16>(GetKnobs().surfaces > 0 ? GetKnobs().surfaces : depth + 1);
  request->Type = MFX_MEMTYPE_SYSTEM_MEMORY | MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_DECODE;
  return MFX_ERR_NONE;
}

// Locks come from three places: delivered surfaces not yet synced (syncs_), surfaces taken by
// MORE_SURFACE injection (taken_), and synced surfaces kept under the hold knob. Captured frames
// are dropped before the codec context is freed.
Decoder::~Decoder() {
  // Every lock this runtime took is given back when the decoder closes.
  for (auto& sync : syncs_)
    Unlock(sync.second);
  for (mfxFrameSurface1* surface : taken_)
    Unlock(surface);
  for (mfxFrameSurface1* surface : held_surfaces_)
    Unlock(surface);
  pending_.clear();
  ready_.clear();
  av_parser_close(parser_);
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  avcodec_free_context(&ctx_);
}

// Never takes Locked below zero.
void Decoder::Unlock(mfxFrameSurface1* surface) {
  if (surface->Data.Locked > 0)
    --surface->Data.Locked;
}

// Stricter than QueryIOSurf: the all_formats knob does not widen what Init accepts, and output
// must go to system memory.
mfxStatus Decoder::Init(const mfxVideoParam& par) {
  const mfxFrameInfo& info = par.mfx.FrameInfo;
  if (par.mfx.CodecId != MFX_CODEC_AVC || !Supported(info) || info.Width == 0 || info.Height == 0 ||
      info.Width > kMaxDimension || info.Height > kMaxDimension)
    return MFX_ERR_INVALID_VIDEO_PARAM;
  if ((par.IOPattern & MFX_IOPATTERN_OUT_SYSTEM_MEMORY) == 0)
    return MFX_ERR_UNSUPPORTED;
  info_ = info;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  ctx_ = codec ? avcodec_alloc_context3(codec) : nullptr;
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  if (!ctx_ || !packet_ || !frame_)
    return MFX_ERR_MEMORY_ALLOC;
  ctx_->thread_count = 1;
  // Pictures keep their full coded size; the crop reaches the caller through the surface Info that
  // Deliver fills from info_.
  ctx_->apply_cropping = 0;
  ctx_->log_level_offset = kQuietLogOffset;
  ctx_->opaque = this;
  // Every buffer libavcodec allocates passes through CaptureBuffer, which finds this decoder
  // through opaque.
  ctx_->get_buffer2 = &Decoder::CaptureBuffer;
  if (avcodec_open2(ctx_, codec, nullptr) < 0 || !OpenParser())
    return MFX_ERR_UNKNOWN;
  // Fault injection counts, re-armed after each delivered picture.
  busy_left_ = GetKnobs().busy;
  more_surface_left_ = GetKnobs().more_surface;
  return MFX_ERR_NONE;
}

bool Decoder::OpenParser() {
  av_parser_close(parser_);
  parser_ = av_parser_init(AV_CODEC_ID_H264);
  reopen_parser_ = false;
  return parser_ != nullptr;
}

// Allocates as usual, then keeps a second reference to the picture under decoding_index_. The
// picture therefore exists before libavcodec outputs it, and a drain can hand it out. A second
// allocation for the same index replaces the first, and beyond 40 entries the ones at the front
// are dropped.
int Decoder::CaptureBuffer(AVCodecContext* ctx, AVFrame* frame, int flags) {
  const int result = avcodec_default_get_buffer2(ctx, frame, flags);
  auto* self = static_cast<Decoder*>(ctx->opaque);
  if (result < 0 || !self)
    return result;
  FramePtr copy(av_frame_alloc());
  if (copy && av_frame_ref(copy.get(), frame) == 0) {
    self->pending_[self->decoding_index_] = std::move(copy);
    // Pictures libavcodec never gives out (damaged streams) must not pile up.
    while (self->pending_.size() > kMaxPending)
      self->pending_.erase(self->pending_.begin());
  }
  return result;
}

// Copies the unit with the zeroed padding libavcodec may read past its end, and clears
// held_announced_ so the new unit gets its own header check.
void Decoder::Hold(const uint8_t* data, size_t size) {
  held_.assign(data, data + size);
  held_.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  held_size_ = size;
  has_held_ = true;
  held_announced_ = false;
}

// With a null bitstream, it flushes the parser once and holds whatever the parser gives back; a
// second null call returns false so the caller drains. Otherwise it feeds padded copies until the
// parser emits an access unit, advancing DataOffset by what was consumed. It returns false if the
// input runs out first.
bool Decoder::NextAccessUnit(mfxBitstream* bs) {
  uint8_t* out = nullptr;
  int out_size = 0;
  if (!bs) {
    if (flushed_)
      return false;
    flushed_ = true;
    av_parser_parse2(parser_, ctx_, &out, &out_size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    reopen_parser_ = true;  // a flushed parser keeps stale state
    if (out_size <= 0)
      return false;
    Hold(out, static_cast<size_t>(out_size));
    return true;
  }
  flushed_ = false;
  // The first real input after a flush gets a fresh parser.
  if (reopen_parser_ && !OpenParser())
    return false;
  while (bs->DataLength > 0) {
    // The parser reads past the end of what it is given: hand it padded
    // copies, never the caller's buffer.
    const size_t chunk = std::min<size_t>(bs->DataLength, kChunk);
    scratch_.assign(bs->Data + bs->DataOffset, bs->Data + bs->DataOffset + chunk);
    scratch_.resize(chunk + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    int used = av_parser_parse2(parser_, ctx_, &out, &out_size, scratch_.data(),
                                static_cast<int>(chunk), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    // A negative or too large result, or no progress and no output, consumes the whole chunk, so
    // the loop always advances.
    if (used < 0 || static_cast<size_t>(used) > chunk || (used == 0 && out_size <= 0))
      used = static_cast<int>(chunk);
    bs->DataOffset += static_cast<mfxU32>(used);
    bs->DataLength -= static_cast<mfxU32>(used);
    if (out_size > 0) {
      Hold(out, static_cast<size_t>(out_size));
      return true;
    }
  }
  return false;
}

// A sequence header after the first picture: the same size or smaller is
// announced once with a warning and no picture; a larger one cannot be
// decoded into the surfaces of this initialisation.
mfxStatus Decoder::CheckHeldHeaders() {
  // Only sequence headers met after the first decode count, and only once per held unit.
  if (decoded_ == 0 || held_announced_)
    return MFX_ERR_NONE;
  for (const NalUnit& unit : SplitNalUnits(held_.data(), held_size_)) {
    if (unit.type != 7)
      continue;
    Sps sps;
    // An SPS that cannot be parsed is treated as the same size. With surfaces 1920 wide, an SPS
    // 2560 wide gives INCOMPATIBLE_VIDEO_PARAM, while one 1280 wide gives the warning.
    if (ParseSps(held_.data() + unit.begin, unit.end - unit.begin, &sps) &&
        (sps.CodedWidth() > info_.Width || sps.CodedHeight() > info_.Height))
      return MFX_ERR_INCOMPATIBLE_VIDEO_PARAM;
    held_announced_ = true;
    return MFX_WRN_VIDEO_PARAM_CHANGED;
  }
  return MFX_ERR_NONE;
}

// pts carries the access unit index so ReceiveFrames can match output to its capture, and
// decoding_index_ is set before sending so CaptureBuffer files the picture under that index.
void Decoder::DecodeHeld() {
  packet_->data = held_.data();
  packet_->size = static_cast<int>(held_size_);
  packet_->pts = next_index_;
  decoding_index_ = next_index_++;
  has_held_ = false;
  avcodec_send_packet(ctx_, packet_);  // damaged units are skipped
  ++decoded_;
  ReceiveFrames();
}

// Takes every picture libavcodec has ready and matches each to its capture by pts.
void Decoder::ReceiveFrames() {
  while (avcodec_receive_frame(ctx_, frame_) == 0) {
    auto it = pending_.find(frame_->pts);
    if (it != pending_.end()) {
      pending_.erase(it);
      FramePtr picture(av_frame_alloc());
      if (picture) {
        av_frame_move_ref(picture.get(), frame_);
        ready_.push_back(std::move(picture));
      }
    }
    // A picture no longer pending was given out by a drain already.
    av_frame_unref(frame_);
  }
}

// Writes 4:2:0 planar or grey pictures into the NV12 surface, clipped to the smaller of the
// picture and info_ sizes. The pitch joins PitchLow and PitchHigh. Chroma is interleaved U then V,
// width / 2 pairs per row, so a width of 1919 gives 959 pairs. Grey pictures get neutral chroma of
// 128.
mfxStatus Decoder::Deliver(const AVFrame* picture, mfxFrameSurface1* work) {
  const int width = std::min<int>(picture->width, info_.Width);
  const int height = std::min<int>(picture->height, info_.Height);
  const size_t pitch = work->Data.PitchLow + (size_t{work->Data.PitchHigh} << 16);
  const bool chroma =
      picture->format == AV_PIX_FMT_YUV420P || picture->format == AV_PIX_FMT_YUVJ420P;
  const bool grey = picture->format == AV_PIX_FMT_GRAY8;
  if (!chroma && !grey)
    return MFX_ERR_UNDEFINED_BEHAVIOR;
  for (int r = 0; r < height; ++r)
    std::memcpy(work->Data.Y + r * pitch, picture->data[0] + r * picture->linesize[0], width);
  for (int r = 0; r < height / 2; ++r) {
    uint8_t* uv = work->Data.UV + r * pitch;
    if (grey) {
      std::memset(uv, 128, static_cast<size_t>(width / 2) * 2);
      continue;
    }
    const uint8_t* u = picture->data[1] + r * picture->linesize[1];
    const uint8_t* v = picture->data[2] + r * picture->linesize[2];
    for (int x = 0; x < width / 2; ++x) {
      uv[2 * x] = u[x];
      uv[2 * x + 1] = v[x];
    }
  }
  work->Info.CropX = info_.CropX;
  work->Info.CropY = info_.CropY;
  work->Info.CropW = info_.CropW;
  work->Info.CropH = info_.CropH;
  work->Info.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
  ++work->Data.Locked;  // until SyncOperation
  return MFX_ERR_NONE;
}

// Injected failures come first, then a locked, missing or too small work surface. Then a loop
// delivers a ready picture, or else decodes the held unit, or else pulls the next access unit. On
// a null bitstream it next moves one pending capture to ready; otherwise it asks for more data.
mfxStatus Decoder::DecodeFrameAsync(mfxBitstream* bs,
                                    mfxFrameSurface1* work,
                                    mfxFrameSurface1** out,
                                    mfxSyncPoint* syncp) {
  if (!out || !syncp)
    return MFX_ERR_NULL_PTR;
  *out = nullptr;
  *syncp = nullptr;
  if (!work)
    return MFX_ERR_NULL_PTR;
  // All three counters advance on every call, whichever one fires.
  const bool fail = FailsNow("decode");
  const bool corrupt = FailsNow("corrupt_bitstream");
  const bool swap = FailsNow("swap_bitstream");
  if (fail)
    return MFX_ERR_DEVICE_FAILED;
  if (corrupt && bs) {
    // Leaves DataOffset + DataLength past MaxLength.
    bs->DataOffset = bs->MaxLength;
    bs->DataLength = 16;
    return MFX_ERR_MORE_DATA;
  }
  if (swap && bs) {
    // Points Data at a static buffer with nothing in it to decode.
    static uint8_t elsewhere[64];
    bs->Data = elsewhere;
    bs->DataOffset = 0;
    bs->DataLength = 0;
    return MFX_ERR_MORE_DATA;
  }
  if (work->Data.Locked != 0)
    return MFX_ERR_MORE_SURFACE;
  const size_t pitch = work->Data.PitchLow + (size_t{work->Data.PitchHigh} << 16);
  if (!work->Data.Y || !work->Data.UV || work->Info.Width < info_.Width ||
      work->Info.Height < info_.Height || pitch < info_.Width)
    return MFX_ERR_UNDEFINED_BEHAVIOR;
  // After DEVICE_BUSY or a header warning, the caller should retry with the same work surface; a
  // different one is only logged.
  if (expect_same_work_ && work != last_work_)
    Log("work-surface-changed session=%d", session_id_);
  expect_same_work_ = false;

  for (;;) {
    if (!ready_.empty()) {
      // With busy 2 and more_surface 1, a ready picture meets two DEVICE_BUSY returns, then one
      // MORE_SURFACE that locks and keeps that surface, and is delivered on the fourth call.
      if (busy_left_ > 0) {
        --busy_left_;
        expect_same_work_ = true;
        last_work_ = work;
        return MFX_WRN_DEVICE_BUSY;
      }
      if (more_surface_left_ > 0) {
        --more_surface_left_;
        ++work->Data.Locked;
        taken_.push_back(work);
        return MFX_ERR_MORE_SURFACE;
      }
      FramePtr picture = std::move(ready_.front());
      ready_.pop_front();
      const mfxStatus delivered = Deliver(picture.get(), work);
      if (delivered != MFX_ERR_NONE)
        return delivered;
      // Surfaces taken by MORE_SURFACE are released once a picture is out, and the injections
      // re-arm for the next picture.
      for (mfxFrameSurface1* surface : taken_)
        Unlock(surface);
      taken_.clear();
      busy_left_ = GetKnobs().busy;
      more_surface_left_ = GetKnobs().more_surface;
      // The sync point is the counter value cast to a pointer, and syncs_ maps it to the locked
      // surface.
      const mfxSyncPoint sync = reinterpret_cast<mfxSyncPoint>(g_next_sync.fetch_add(1));
      syncs_[sync] = work;
      *out = work;
      *syncp = sync;
      return MFX_ERR_NONE;
    }
    if (has_held_) {
      const mfxStatus headers = CheckHeldHeaders();
      if (headers != MFX_ERR_NONE) {
        // A warning (positive status) expects the same work surface next time; an error does not.
        expect_same_work_ = headers > MFX_ERR_NONE;
        last_work_ = work;
        return headers;
      }
      DecodeHeld();
      continue;
    }
    if (NextAccessUnit(bs))
      continue;
    if (!bs && !pending_.empty()) {
      // Draining: what libavcodec still holds back comes out in decode order.
      ready_.push_back(std::move(pending_.begin()->second));
      pending_.erase(pending_.begin());
      continue;
    }
    return MFX_ERR_MORE_DATA;
  }
}

// Unknown sync points give NULL_PTR. A timeout leaves the entry in place so a later call can
// finish it. Otherwise the entry goes and the lock is released, except under the hold knob, which
// keeps the lock until the decoder closes.
mfxStatus Decoder::SyncOperation(mfxSyncPoint syncp) {
  if (!syncp)
    return MFX_ERR_NULL_PTR;
  auto it = syncs_.find(syncp);
  if (it == syncs_.end())
    return MFX_ERR_NULL_PTR;
  const bool timeout = FailsNow("sync_timeout");
  const bool fail = FailsNow("sync");
  if (timeout)
    return MFX_WRN_IN_EXECUTION;
  mfxFrameSurface1* surface = it->second;
  syncs_.erase(it);
  if (fail) {
    Unlock(surface);
    return MFX_ERR_DEVICE_FAILED;
  }
  if (GetKnobs().hold)
    held_surfaces_.push_back(surface);
  else
    Unlock(surface);
  return MFX_ERR_NONE;
}

}  // namespace fake_mfx
