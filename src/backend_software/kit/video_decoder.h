// The kit's decoders: H.264 and MPEG-4 Part 2 on libavcodec. A decoder reads
// its input through a MediaData view, consuming bytes as it takes them, and
// writes each picture through the post-processing chain into a VideoData.
#ifndef BACKEND_SOFTWARE_KIT_VIDEO_DECODER_H_
#define BACKEND_SOFTWARE_KIT_VIDEO_DECODER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "backend_software/kit/kit_status.h"
#include "backend_software/kit/media_data.h"
#include "backend_software/kit/stream_headers.h"
#include "backend_software/kit/video_data.h"
#include "backend_software/kit/video_processing.h"

struct AVCodecContext;
struct AVCodecParserContext;
struct AVFrame;
struct AVPacket;

namespace kit {

inline constexpr int32_t kStreamTypeH264 = 384;
inline constexpr int32_t kStreamTypeMpeg4 = 20;
inline constexpr int kMaxThreads = 16;

class VideoDecoderParams {
 public:
  virtual ~VideoDecoderParams() = default;

  int32_t stream_type = 0;
  int32_t num_threads = 1;  // 0: one per processor; at most kMaxThreads
  // Handed over by the caller; this kit never reads it.
  uint32_t flags = 0;
  VideoProcessing* post_processing = nullptr;  // not owned
  MediaData* input = nullptr;                  // not owned
  // Every call carries whole pictures: hold no picture back, give each one
  // out as soon as its access unit is decoded (decode order).
  bool low_delay = false;

  // Stream information, filled by VideoDecoder::GetInfo.
  int width = 0;
  int height = 0;
  ColorFormat color_format = ColorFormat::kNone;
};

class H264VideoDecoderParams : public VideoDecoderParams {
 public:
  // The H.264 settings a caller's parameter object starts with; this kit
  // never reads them.
  int32_t h264_block[7] = {0, 16, 0, 0, 0, 0, 0};
};

struct CodecContextDeleter {
  void operator()(AVCodecContext* ctx) const;
};
struct ParserDeleter {
  void operator()(AVCodecParserContext* parser) const;
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const;
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const;
};

// What a picture's own sequence header says of its layout.
struct PictureParams {
  bool known = false;
  int width = 0;  // after cropping
  int height = 0;
  int crop_left = 0;  // in luma samples
  int crop_top = 0;
  bool grey = false;
};

class VideoDecoder {
 public:
  VideoDecoder() = default;
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;
  virtual ~VideoDecoder();

  // Sets up libavcodec and reads the stream headers from params->input,
  // consuming what it reads. Allowed again after Reset.
  Status Init(VideoDecoderParams* params);
  // Drops everything: libavcodec, held bytes, held pictures.
  Status Reset();
  // One picture from `in` (null: no input, give out a held picture) into
  // `out`. kOk with a picture written; kErrNotEnoughData once the input is
  // used up. Pictures the chain cannot convert are dropped on the way. A
  // picture of another layout than the one expected is held, not written:
  // kLayoutChanged, and it comes first once the new layout is expected.
  Status GetFrame(MediaData* in, VideoData* out);
  // The decoding half of the next GetFrame, done early: takes the next
  // picture from `in` exactly as GetFrame would, but holds it unconverted;
  // the next GetFrame starts with it. kOk with a picture held, else what
  // GetFrame would have returned. Pictures in display order only.
  Status DecodeAhead(MediaData* in);
  // True when libavcodec decodes on frame threads of its own.
  bool FrameThreaded() const;
  // Picture size and colour format: those of the picture GetFrame held for
  // its layout, else those of the stream's newest sequence header. While the
  // stream has given none that tells its size, reads on through the input
  // view Init was given.
  Status GetInfo(VideoDecoderParams* info);
  // The layout GetFrame gives pictures in from now on (size after cropping,
  // decoded colour format). Until the first call, any layout goes.
  void ExpectLayout(int width, int height, ColorFormat format);

 protected:
  virtual int codec_id() const = 0;
  // Reads the headers at Init (`at_init`), and while HeadersComplete is
  // false from GetInfo; what it consumes goes into headers_.
  virtual Status ReadHeaders(MediaData* in, bool at_init) = 0;
  // Whether the headers read so far tell how to set libavcodec up.
  virtual bool HeadersComplete() const = 0;
  // Looks at each access unit before it is decoded: the layout of its
  // picture, as its own sequence header says.
  virtual PictureParams InspectPacket(const uint8_t* data, size_t size) = 0;
  // The layout the newest sequence header says.
  virtual PictureParams CurrentParams() const = 0;
  // Size and colour format from the newest sequence header.
  virtual Status StreamInfo(VideoDecoderParams* info) const = 0;
  // True when the decoder's first new picture of an access unit is its own
  // (MPEG-4 may add stand-in reference pictures after it); else the last.
  virtual bool CaptureFirstBuffer() const = 0;
  // Describes a decoded frame for the chain; `cropped` says whether the
  // frame carries its crop (frames libavcodec gives out) or is a bare
  // picture buffer (`params` say the crop).
  virtual bool Describe(const AVFrame* frame,
                        bool cropped,
                        const PictureParams& params,
                        DecodedPicture* picture) const = 0;
  virtual bool RejectsTinyInput() const { return false; }
  // Pictures the decoder must hold back to give them out in display order,
  // from the headers read; 0 leaves it to libavcodec.
  virtual int ReorderDepth() const { return 0; }

  bool low_delay() const { return low_delay_; }

  std::vector<uint8_t> headers_;

 private:
  static int GetBuffer(AVCodecContext* ctx, AVFrame* frame, int flags);
  // Opens libavcodec once the headers say how.
  Status Open();
  bool NextPacket(MediaData* in, bool flush);
  Status SendPacket();
  // The layout of a frame libavcodec gave out, from the access unit it came
  // from.
  PictureParams ParamsOf(const AVFrame* frame) const;
  Status Deliver(const AVFrame* frame, bool cropped, const PictureParams& params, VideoData* out);
  // frame_ holds the next picture to give out.
  void Hold(bool cropped, const PictureParams& params);
  // GetFrame's work; without `out`, DecodeAhead's.
  Status Decode(MediaData* in, VideoData* out);
  Status DecodeLowDelay(MediaData* in, VideoData* out);
  Status DecodeReordered(MediaData* in, VideoData* out);
  Status OpenParser();

  std::unique_ptr<AVCodecContext, CodecContextDeleter> ctx_;
  std::unique_ptr<AVCodecParserContext, ParserDeleter> parser_;
  std::unique_ptr<AVFrame, FrameDeleter> frame_;
  std::unique_ptr<AVFrame, FrameDeleter> captured_;
  std::unique_ptr<AVPacket, PacketDeleter> packet_;
  VideoProcessing* post_processing_ = nullptr;
  MediaData* input_ = nullptr;
  int32_t num_threads_ = 1;
  bool low_delay_ = false;
  bool opened_ = false;
  size_t headers_fed_ = 0;
  bool new_capture_ = false;       // a picture buffer was taken during this access unit
  bool first_field_held_ = false;  // captured_ holds a field picture waiting for its pair
  bool reopen_parser_ = false;     // the parser was flushed and must start afresh
  // frame_ holds a picture DecodeAhead took, or one GetFrame refused for its
  // layout; it is given out first.
  bool held_ = false;
  bool held_cropped_ = false;
  PictureParams held_params_;
  // The layout of each access unit sent, by its number (libavcodec hands
  // the number back with the picture): frame threads and reordering give a
  // picture out well after the next sequence header has been read.
  struct SentUnit {
    int64_t serial = -1;
    PictureParams params;
  };
  std::array<SentUnit, 128> sent_{};
  int64_t next_serial_ = 0;
  PictureParams sending_params_;   // of the access unit being decoded
  PictureParams captured_params_;  // of the picture in captured_
  bool expect_layout_ = false;
  int expected_width_ = 0;
  int expected_height_ = 0;
  ColorFormat expected_format_ = ColorFormat::kNone;
  // The last few input bytes, padded for the parser (twice its padding).
  std::array<uint8_t, 128> tail_{};
};

class H264VideoDecoder : public VideoDecoder {
 protected:
  int codec_id() const override;
  Status ReadHeaders(MediaData* in, bool at_init) override;
  bool HeadersComplete() const override { return have_sps_; }
  PictureParams InspectPacket(const uint8_t* data, size_t size) override;
  PictureParams CurrentParams() const override;
  Status StreamInfo(VideoDecoderParams* info) const override;
  bool CaptureFirstBuffer() const override { return false; }
  bool Describe(const AVFrame* frame,
                bool cropped,
                const PictureParams& params,
                DecodedPicture* picture) const override;
  bool RejectsTinyInput() const override { return true; }
  int ReorderDepth() const override;

 private:
  // Takes note of an SPS or PPS NAL unit.
  void NoteParameterSet(const uint8_t* nal, size_t size);

  bool have_sps_ = false;
  H264Sps sps_;  // the newest
  std::array<H264Sps, 32> sps_by_id_{};
  std::array<bool, 32> sps_known_{};
  std::array<int, 256> sps_of_pps_{};  // -1: no such PPS
};

class MPEG4VideoDecoder : public VideoDecoder {
 protected:
  int codec_id() const override;
  Status ReadHeaders(MediaData* in, bool at_init) override;
  bool HeadersComplete() const override { return true; }
  PictureParams InspectPacket(const uint8_t* data, size_t size) override;
  PictureParams CurrentParams() const override;
  Status StreamInfo(VideoDecoderParams* info) const override;
  bool CaptureFirstBuffer() const override { return true; }
  bool Describe(const AVFrame* frame,
                bool cropped,
                const PictureParams& params,
                DecodedPicture* picture) const override;

 private:
  Mpeg4Vol vol_;
};

}  // namespace kit

#endif  // BACKEND_SOFTWARE_KIT_VIDEO_DECODER_H_
