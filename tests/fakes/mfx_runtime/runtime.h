// A software Media SDK runtime for tests: the library the Media SDK
// dispatcher loads as "libmfx-gen.so.1.2". It decodes H.264 with libavcodec
// into the caller's NV12 system-memory surfaces and behaves as a runtime does
// where the hardware back end relies on it (bitstream consumption, locked
// surfaces, sync points, sessions that join and close in order).
//
// Switches, read from the environment when the runtime loads:
//   FAKE_MFX_LOG=PATH          one line per event appended to PATH
//   FAKE_MFX_FAIL=what@n,...   the n-th call (from 1) of `what` fails: init
//                              (MFXInitEx), join, decode_init, decode_init_warning
//                              (succeeds with a warning), decode_close, decode
//                              (DecodeFrameAsync), sync, sync_timeout (answers
//                              at once as if the wait ran out), corrupt_bitstream
//                              (leaves DataOffset/DataLength outside the buffer),
//                              swap_bitstream (points Data at memory of its own),
//                              small_request (QueryIOSurf asks for surfaces
//                              smaller than the pictures it will write)
//   FAKE_MFX_BUSY=n            n "device busy" answers before each picture
//   FAKE_MFX_MORE_SURFACE=n    n "more surface" answers before each picture,
//                              each keeping the offered surface locked until
//                              the picture is out
//   FAKE_MFX_HOLD=1            pictures stay locked after SyncOperation (as
//                              references a runtime keeps)
//   FAKE_MFX_ALL_FORMATS=1     QueryIOSurf accepts 4:2:2, 4:4:4 and deep
//                              pictures (reporting their own FourCC)
//   FAKE_MFX_SURFACES=n        NumFrameSuggested (default AsyncDepth + 1)
//   FAKE_MFX_INIT_SLEEP_MS=n   time spent inside MFXVideoDECODE_Init
#ifndef TESTS_FAKES_MFX_RUNTIME_RUNTIME_H_
#define TESTS_FAKES_MFX_RUNTIME_RUNTIME_H_

#include <mfxvideo.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct AVCodecContext;
struct AVCodecParserContext;
struct AVFrame;
struct AVPacket;

namespace fake_mfx {

struct Knobs {
  std::string log_path;
  std::vector<std::pair<std::string, int>> failures;
  int busy = 0;
  int more_surface = 0;
  bool hold = false;
  bool all_formats = false;
  int surfaces = 0;
  int init_sleep_ms = 0;
};

const Knobs& GetKnobs();
// Counts a call of `what`; true when the knobs say this one fails.
bool FailsNow(const char* what);
// Appends one line to the event log, when there is one.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

mfxStatus DecodeHeader(mfxBitstream* bs, mfxVideoParam* par);
mfxStatus QueryIOSurf(const mfxVideoParam* par, mfxFrameAllocRequest* request);

struct FrameDeleter {
  void operator()(AVFrame* frame) const;
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// The decoder of one session, from MFXVideoDECODE_Init to _Close.
class Decoder {
 public:
  explicit Decoder(int session_id) : session_id_(session_id) {}
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  mfxStatus Init(const mfxVideoParam& par);
  mfxStatus DecodeFrameAsync(mfxBitstream* bs,
                             mfxFrameSurface1* work,
                             mfxFrameSurface1** out,
                             mfxSyncPoint* syncp);
  mfxStatus SyncOperation(mfxSyncPoint syncp);

 private:
  static int CaptureBuffer(AVCodecContext* ctx, AVFrame* frame, int flags);
  bool OpenParser();
  bool NextAccessUnit(mfxBitstream* bs);
  void Hold(const uint8_t* data, size_t size);
  mfxStatus CheckHeldHeaders();
  void DecodeHeld();
  void ReceiveFrames();
  mfxStatus Deliver(const AVFrame* picture, mfxFrameSurface1* work);
  void Unlock(mfxFrameSurface1* surface);

  const int session_id_;
  mfxFrameInfo info_{};
  AVCodecContext* ctx_ = nullptr;
  AVCodecParserContext* parser_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  bool reopen_parser_ = false;
  bool flushed_ = false;
  std::vector<uint8_t> scratch_;
  // An access unit cut from the input and not yet decoded.
  std::vector<uint8_t> held_;
  size_t held_size_ = 0;
  bool has_held_ = false;
  bool held_announced_ = false;
  int64_t next_index_ = 0;
  int64_t decoding_index_ = 0;
  int64_t decoded_ = 0;
  // Decoded pictures nobody has given out yet, by decode index.
  std::map<int64_t, FramePtr> pending_;
  // Pictures libavcodec released, in display order.
  std::deque<FramePtr> ready_;
  int busy_left_ = 0;
  int more_surface_left_ = 0;
  bool expect_same_work_ = false;
  const mfxFrameSurface1* last_work_ = nullptr;
  std::vector<mfxFrameSurface1*> taken_;
  std::vector<mfxFrameSurface1*> held_surfaces_;
  std::map<mfxSyncPoint, mfxFrameSurface1*> syncs_;
};

}  // namespace fake_mfx

// Nanoseconds spent inside the runtime's entry points so far; the hardware
// benchmark looks it up by name to take the runtime's share out of its times.
extern "C" __attribute__((visibility("default"))) int64_t FakeMfxRuntimeNanoseconds();

#endif  // TESTS_FAKES_MFX_RUNTIME_RUNTIME_H_
