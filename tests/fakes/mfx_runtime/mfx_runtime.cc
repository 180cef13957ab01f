// The entry points of the test runtime: all 62 that the dispatcher resolves,
// sessions with the join, disjoin and close rules of a real runtime, and the
// event log and switches described in runtime.h.
#include <dlfcn.h>
#include <unistd.h>

// The session and video declarations first: the others build on them.
#include <mfxvideo.h>

#include <mfxenc.h>
#include <mfxpak.h>
#include <mfxplugin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "runtime.h"

namespace fake_mfx {
namespace {

// Highest minor API version that MFXInitEx accepts and MFXQueryVersion reports.
constexpr mfxU16 kMinorVersion = 35;

// The mfxSession handed to callers points to one of these; parent and children hold the join
// links, which MFXJoinSession keeps one level deep.
struct Session {
  int id = 0;
  Session* parent = nullptr;
  std::vector<Session*> children;
  mfxHandleType handle_type = static_cast<mfxHandleType>(0);
  mfxHDL handle = nullptr;
  // Created by MFXVideoDECODE_Init and destroyed by MFXVideoDECODE_Close or MFXClose.
  std::unique_ptr<Decoder> decoder;
};

// Process-wide state. Never destroyed: the dispatcher may call in while the
// process exits, after static objects are gone.
struct Global {
  // Read from the environment once, on the first call to G.
  Knobs knobs;
  std::mutex mutex;  // guards everything below
  // Live sessions; Find accepts a handle only if it is in this set, so a closed or made-up handle
  // gives INVALID_HANDLE.
  std::set<Session*> sessions;
  int next_id = 1;
  // Calls so far for each FailsNow name.
  std::map<std::string, int> calls;
  // Null when FAKE_MFX_LOG is unset or the file cannot be opened, which turns Log off.
  FILE* log = nullptr;
};

// An unset or non-numeric variable gives 0.
int EnvInt(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::atoi(value) : 0;
}

// FAKE_MFX_FAIL is a comma-separated list of name@n, so "decode@3,sync@1" fails the third decode
// and the first sync; items without @ are ignored. pos may reach size so that the last item is
// read: for "a@2", comma is 3, the item is a@2, and pos becomes 4, which ends the loop.
Knobs ReadKnobs() {
  Knobs knobs;
  if (const char* log = std::getenv("FAKE_MFX_LOG"))
    knobs.log_path = log;
  if (const char* fail = std::getenv("FAKE_MFX_FAIL")) {
    std::string list = fail;
    size_t pos = 0;
    while (pos <= list.size()) {
      const size_t comma = std::min(list.find(',', pos), list.size());
      const std::string item = list.substr(pos, comma - pos);
      const size_t at = item.find('@');
      if (at != std::string::npos)
        knobs.failures.emplace_back(item.substr(0, at), std::atoi(item.c_str() + at + 1));
      pos = comma + 1;
    }
  }
  knobs.busy = EnvInt("FAKE_MFX_BUSY");
  knobs.more_surface = EnvInt("FAKE_MFX_MORE_SURFACE");
  knobs.hold = EnvInt("FAKE_MFX_HOLD") != 0;
  knobs.all_formats = EnvInt("FAKE_MFX_ALL_FORMATS") != 0;
  knobs.surfaces = EnvInt("FAKE_MFX_SURFACES");
  knobs.init_sleep_ms = EnvInt("FAKE_MFX_INIT_SLEEP_MS");
  return knobs;
}

// The lambda runs once, inside the thread-safe initialisation of the static. It reads the knobs
// and opens the log in append, close-on-exec mode.
Global& G() {
  static Global* global = [] {
    auto* g = new Global;
    g->knobs = ReadKnobs();
    if (!g->knobs.log_path.empty())
      g->log = std::fopen(g->knobs.log_path.c_str(), "ae");
    return g;
  }();
  return *global;
}

// Total time spent inside timed entry points on all threads, read by FakeMfxRuntimeNanoseconds.
std::atomic<int64_t> g_runtime_ns{0};
// Number of MFXVideoDECODE_Init calls running right now.
std::atomic<int> g_inside_decode_init{0};

// Adds the time of one entry point to the runtime's total.
class Timed {
 public:
  // Adds the time on destruction, so early returns are counted too.
  Timed() : start_(std::chrono::steady_clock::now()) {}
  ~Timed() {
    g_runtime_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - start_)
                        .count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// Checks the handle against the live set under the lock and returns the session itself or null.
Session* Find(mfxSession handle) {
  Global& g = G();
  std::lock_guard<std::mutex> lock(g.mutex);
  auto* session = reinterpret_cast<Session*>(handle);
  return g.sessions.count(session) ? session : nullptr;
}

// Under G().mutex.
mfxStatus Disjoin(Session* session) {
  if (!session->children.empty() || !session->parent)
    return MFX_ERR_UNDEFINED_BEHAVIOR;
  auto& siblings = session->parent->children;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), session), siblings.end());
  session->parent = nullptr;
  return MFX_ERR_NONE;
}

// dladdr on one of this library's own functions gives the path of the file actually loaded, or ?
// when it cannot.
const char* OwnPath() {
  Dl_info info{};
  return dladdr(reinterpret_cast<void*>(&OwnPath), &info) && info.dli_fname ? info.dli_fname : "?";
}

// Runs when the library is loaded, so the log records each load with its process id and path.
__attribute__((constructor)) void OnLoad() {
  Log("load pid=%d path=%s", static_cast<int>(getpid()), OwnPath());
}

}  // namespace

const Knobs& GetKnobs() {
  return G().knobs;
}

// Counts every call per name and fails only on the listed call numbers: decode@1,decode@4 fails
// the first and fourth decode and no others.
bool FailsNow(const char* what) {
  Global& g = G();
  std::lock_guard<std::mutex> lock(g.mutex);
  const int count = ++g.calls[what];
  for (const auto& failure : g.knobs.failures) {
    if (failure.first == what && failure.second == count)
      return true;
  }
  return false;
}

// Formats outside the lock, truncated to 511 characters. It then writes and flushes under the
// lock, so lines from different threads stay whole and each one reaches the file at once.
void Log(const char* format, ...) {
  Global& g = G();
  if (!g.log)
    return;
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(g.mutex);
  std::fprintf(g.log, "%s\n", line);
  std::fflush(g.log);
}

}  // namespace fake_mfx

using fake_mfx::Find;
using fake_mfx::G;
using fake_mfx::Log;
using fake_mfx::Session;

extern "C" {

// Exported with default visibility so the total can be read by symbol from outside the library.
__attribute__((visibility("default"))) int64_t FakeMfxRuntimeNanoseconds() {
  return fake_mfx::g_runtime_ns.load();
}

// Accepts API version 1.x up to kMinorVersion and only automatic or hardware implementations. The
// init failure is injected before any session exists. On success, the new session gets the next id
// and joins the live set.
mfxStatus MFXInitEx(mfxInitParam par, mfxSession* session) {
  if (!session)
    return MFX_ERR_NULL_PTR;
  *session = nullptr;
  if (par.Version.Major != 1 || par.Version.Minor > fake_mfx::kMinorVersion)
    return MFX_ERR_UNSUPPORTED;
  // Keeps only the bits below MFX_IMPL_VIA_ANY, dropping the VIA selection and any higher flags
  // before comparing.
  const mfxIMPL impl = par.Implementation & (MFX_IMPL_VIA_ANY - 1);
  if (impl != MFX_IMPL_AUTO && impl != MFX_IMPL_AUTO_ANY && impl != MFX_IMPL_HARDWARE &&
      impl != MFX_IMPL_HARDWARE_ANY && impl != MFX_IMPL_HARDWARE2 && impl != MFX_IMPL_HARDWARE3 &&
      impl != MFX_IMPL_HARDWARE4)
    return MFX_ERR_UNSUPPORTED;
  if (fake_mfx::FailsNow("init")) {
    Log("init-failed impl=%d", static_cast<int>(impl));
    return MFX_ERR_UNSUPPORTED;
  }
  auto* created = new Session;
  {
    std::lock_guard<std::mutex> lock(G().mutex);
    created->id = G().next_id++;
    G().sessions.insert(created);
  }
  Log("init session=%d impl=%d", created->id, static_cast<int>(impl));
  *session = reinterpret_cast<mfxSession>(created);
  return MFX_ERR_NONE;
}

// A null version means the newest one supported.
mfxStatus MFXInit(mfxIMPL impl, mfxVersion* ver, mfxSession* session) {
  mfxInitParam par{};
  par.Implementation = impl;
  if (ver) {
    par.Version = *ver;
  } else {
    par.Version.Major = 1;
    par.Version.Minor = fake_mfx::kMinorVersion;
  }
  return MFXInitEx(par, session);
}

// On success, the session leaves the live set under the lock. Then its decoder, which gives back
// its surface locks, and the session itself are destroyed. A refused parent keeps everything.
mfxStatus MFXClose(mfxSession handle) {
  Session* session = Find(handle);
  if (!session)
    return MFX_ERR_INVALID_HANDLE;
  size_t refused_children = 0;
  {
    std::lock_guard<std::mutex> lock(G().mutex);
    // A child is uncoupled first; a parent with children cannot go.
    if (session->parent)
      fake_mfx::Disjoin(session);
    if (!session->children.empty())
      refused_children = session->children.size();
    else
      G().sessions.erase(session);
  }
  if (refused_children > 0) {
    Log("close-refused session=%d children=%zu", session->id, refused_children);
    return MFX_ERR_UNDEFINED_BEHAVIOR;
  }
  Log("close session=%d", session->id);
  session->decoder.reset();
  delete session;
  return MFX_ERR_NONE;
}

// Reports hardware through VA-API whatever implementation was asked for.
mfxStatus MFXQueryIMPL(mfxSession handle, mfxIMPL* impl) {
  if (!Find(handle))
    return MFX_ERR_INVALID_HANDLE;
  if (!impl)
    return MFX_ERR_NULL_PTR;
  *impl = MFX_IMPL_HARDWARE | MFX_IMPL_VIA_VAAPI;
  return MFX_ERR_NONE;
}

mfxStatus MFXQueryVersion(mfxSession handle, mfxVersion* version) {
  if (!Find(handle))
    return MFX_ERR_INVALID_HANDLE;
  if (!version)
    return MFX_ERR_NULL_PTR;
  version->Major = 1;
  version->Minor = fake_mfx::kMinorVersion;
  return MFX_ERR_NONE;
}

// The join failure is injected before the checks. The child must have no children (UNSUPPORTED),
// neither session may already be a child, and a session cannot join itself (UNDEFINED_BEHAVIOR). A
// parent may take several children.
mfxStatus MFXJoinSession(mfxSession parent_handle, mfxSession child_handle) {
  Session* parent = Find(parent_handle);
  Session* child = Find(child_handle);
  if (!parent || !child)
    return MFX_ERR_INVALID_HANDLE;
  if (fake_mfx::FailsNow("join")) {
    Log("join-failed parent=%d child=%d", parent->id, child->id);
    return MFX_ERR_UNDEFINED_BEHAVIOR;
  }
  {
    std::lock_guard<std::mutex> lock(G().mutex);
    if (!child->children.empty())
      return MFX_ERR_UNSUPPORTED;
    if (child->parent || parent->parent || child == parent)
      return MFX_ERR_UNDEFINED_BEHAVIOR;
    child->parent = parent;
    parent->children.push_back(child);
  }
  Log("join parent=%d child=%d", parent->id, child->id);
  return MFX_ERR_NONE;
}

mfxStatus MFXDisjoinSession(mfxSession handle) {
  Session* session = Find(handle);
  if (!session)
    return MFX_ERR_INVALID_HANDLE;
  mfxStatus status;
  {
    std::lock_guard<std::mutex> lock(G().mutex);
    status = fake_mfx::Disjoin(session);
  }
  Log("disjoin session=%d status=%d", session->id, static_cast<int>(status));
  return status;
}

// One handle per session; a later call replaces both the type and the value.
mfxStatus MFXVideoCORE_SetHandle(mfxSession handle, mfxHandleType type, mfxHDL hdl) {
  Session* session = Find(handle);
  if (!session)
    return MFX_ERR_INVALID_HANDLE;
  if (!hdl)
    return MFX_ERR_NULL_PTR;
  session->handle_type = type;
  session->handle = hdl;
  Log("sethandle session=%d type=%d", session->id, static_cast<int>(type));
  return MFX_ERR_NONE;
}

// Found only when the stored type matches the one asked for.
mfxStatus MFXVideoCORE_GetHandle(mfxSession handle, mfxHandleType type, mfxHDL* hdl) {
  Session* session = Find(handle);
  if (!session)
    return MFX_ERR_INVALID_HANDLE;
  if (!hdl)
    return MFX_ERR_NULL_PTR;
  if (!session->handle || session->handle_type != type)
    return MFX_ERR_NOT_FOUND;
  *hdl = session->handle;
  return MFX_ERR_NONE;
}

// The wait time is ignored; the decoder decides the result at once.
mfxStatus MFXVideoCORE_SyncOperation(mfxSession handle, mfxSyncPoint syncp, mfxU32 /*wait*/) {
  fake_mfx::Timed timed;
  Session* session = Find(handle);
  if (!session)
    return MFX_ERR_INVALID_HANDLE;
  if (!session->decoder)
    return MFX_ERR_NOT_INITIALIZED;
  const mfxStatus status = session->decoder->SyncOperation(syncp);
  Log("sync session=%d status=%d", session->id, static_cast<int>(status));
  return status;
}

// Needs a live session but no decoder.
mfxStatus MFXVideoDECODE_DecodeHeader(mfxSession handle, mfxBitstream* bs, mfxVideoParam* par) {
  fake_mfx::Timed timed;
  Session* session = Find(handle);
  if (!session)
    return MFX_ERR_INVALID_HANDLE;
  const mfxStatus status = fake_mfx::DecodeHeader(bs, par);
  Log("decode-header session=%d status=%d", session->id, static_cast<int>(status));
  return status;
}

mfxStatus MFXVideoDECODE_QueryIOSurf(mfxSession handle,
                                     mfxVideoParam* par,
                                     mfxFrameAllocRequest* request) {
  fake_mfx::Timed timed;
  Session* session = Find(handle);
  if (!session)
    return MFX_ERR_INVALID_HANDLE;
  const mfxStatus status = fake_mfx::QueryIOSurf(par, request);
  Log("query-iosurf session=%d status=%d", session->id, static_cast<int>(status));
  return status;
}

// The counter rises before the optional sleep, so the init_sleep_ms knob widens the window in
// which a call on another thread sees the overlap. Both failure counters advance on every call. A
// second Init on a session that already decodes gives UNDEFINED_BEHAVIOR, and the decoder is kept,
// with the warning added, only if its Init succeeds.
mfxStatus MFXVideoDECODE_Init(mfxSession handle, mfxVideoParam* par) {
  fake_mfx::Timed timed;
  Session* session = Find(handle);
  if (!session)
    return MFX_ERR_INVALID_HANDLE;
  if (!par)
    return MFX_ERR_NULL_PTR;
  // Records whether two initialisations ever run at once.
  const bool overlap = fake_mfx::g_inside_decode_init.fetch_add(1) > 0;
  if (fake_mfx::GetKnobs().init_sleep_ms > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(fake_mfx::GetKnobs().init_sleep_ms));
  mfxStatus status;
  const bool fail = fake_mfx::FailsNow("decode_init");
  const bool warn = fake_mfx::FailsNow("decode_init_warning");
  if (session->decoder) {
    status = MFX_ERR_UNDEFINED_BEHAVIOR;
  } else if (fail) {
    status = MFX_ERR_INVALID_VIDEO_PARAM;
  } else {
    auto decoder = std::make_unique<fake_mfx::Decoder>(session->id);
    status = decoder->Init(*par);
    if (status == MFX_ERR_NONE) {
      session->decoder = std::move(decoder);
      if (warn)
        status = MFX_WRN_PARTIAL_ACCELERATION;
    }
  }
  fake_mfx::g_inside_decode_init.fetch_sub(1);
  Log("decode-init session=%d status=%d overlap=%d", session->id, static_cast<int>(status),
      overlap ? 1 : 0);
  return status;
}

// An injected close failure leaves the decoder in place, so the caller can close it again.
mfxStatus MFXVideoDECODE_Close(mfxSession handle) {
  fake_mfx::Timed timed;
  Session* session = Find(handle);
  if (!session)
    return MFX_ERR_INVALID_HANDLE;
  mfxStatus status = MFX_ERR_NONE;
  if (!session->decoder)
    status = MFX_ERR_NOT_INITIALIZED;
  else if (fake_mfx::FailsNow("decode_close"))
    status = MFX_ERR_DEVICE_FAILED;
  else
    session->decoder.reset();
  Log("decode-close session=%d status=%d", session->id, static_cast<int>(status));
  return status;
}

// Logs the bitstream offset and length after the call, which shows how much was consumed.
mfxStatus MFXVideoDECODE_DecodeFrameAsync(mfxSession handle,
                                          mfxBitstream* bs,
                                          mfxFrameSurface1* surface_work,
                                          mfxFrameSurface1** surface_out,
                                          mfxSyncPoint* syncp) {
  fake_mfx::Timed timed;
  Session* session = Find(handle);
  if (!session)
    return MFX_ERR_INVALID_HANDLE;
  if (!session->decoder)
    return MFX_ERR_NOT_INITIALIZED;
  const mfxStatus status = session->decoder->DecodeFrameAsync(bs, surface_work, surface_out, syncp);
  Log("decode session=%d status=%d offset=%u length=%u", session->id, static_cast<int>(status),
      bs ? bs->DataOffset : 0u, bs ? bs->DataLength : 0u);
  return status;
}

// What a decoding test runtime does not offer.
#define FAKE_MFX_UNSUPPORTED(name, params) \
  mfxStatus name params {                  \
    return MFX_ERR_UNSUPPORTED;            \
  }

// Each entry point listed here returns UNSUPPORTED whatever its arguments.
FAKE_MFX_UNSUPPORTED(MFXCloneSession, (mfxSession, mfxSession*))
FAKE_MFX_UNSUPPORTED(MFXSetPriority, (mfxSession, mfxPriority))
FAKE_MFX_UNSUPPORTED(MFXGetPriority, (mfxSession, mfxPriority*))
FAKE_MFX_UNSUPPORTED(MFXDoWork, (mfxSession))
FAKE_MFX_UNSUPPORTED(MFXVideoCORE_SetBufferAllocator, (mfxSession, mfxBufferAllocator*))
FAKE_MFX_UNSUPPORTED(MFXVideoCORE_SetFrameAllocator, (mfxSession, mfxFrameAllocator*))
FAKE_MFX_UNSUPPORTED(MFXVideoCORE_QueryPlatform, (mfxSession, mfxPlatform*))
FAKE_MFX_UNSUPPORTED(MFXVideoENCODE_Query, (mfxSession, mfxVideoParam*, mfxVideoParam*))
FAKE_MFX_UNSUPPORTED(MFXVideoENCODE_QueryIOSurf,
                     (mfxSession, mfxVideoParam*, mfxFrameAllocRequest*))
FAKE_MFX_UNSUPPORTED(MFXVideoENCODE_Init, (mfxSession, mfxVideoParam*))
FAKE_MFX_UNSUPPORTED(MFXVideoENCODE_Reset, (mfxSession, mfxVideoParam*))
FAKE_MFX_UNSUPPORTED(MFXVideoENCODE_Close, (mfxSession))
FAKE_MFX_UNSUPPORTED(MFXVideoENCODE_GetVideoParam, (mfxSession, mfxVideoParam*))
FAKE_MFX_UNSUPPORTED(MFXVideoENCODE_GetEncodeStat, (mfxSession, mfxEncodeStat*))
FAKE_MFX_UNSUPPORTED(MFXVideoENCODE_EncodeFrameAsync,
                     (mfxSession, mfxEncodeCtrl*, mfxFrameSurface1*, mfxBitstream*, mfxSyncPoint*))
FAKE_MFX_UNSUPPORTED(MFXVideoDECODE_Query, (mfxSession, mfxVideoParam*, mfxVideoParam*))
FAKE_MFX_UNSUPPORTED(MFXVideoDECODE_Reset, (mfxSession, mfxVideoParam*))
FAKE_MFX_UNSUPPORTED(MFXVideoDECODE_GetVideoParam, (mfxSession, mfxVideoParam*))
FAKE_MFX_UNSUPPORTED(MFXVideoDECODE_GetDecodeStat, (mfxSession, mfxDecodeStat*))
FAKE_MFX_UNSUPPORTED(MFXVideoDECODE_SetSkipMode, (mfxSession, mfxSkipMode))
FAKE_MFX_UNSUPPORTED(MFXVideoDECODE_GetPayload, (mfxSession, mfxU64*, mfxPayload*))
FAKE_MFX_UNSUPPORTED(MFXVideoVPP_Query, (mfxSession, mfxVideoParam*, mfxVideoParam*))
FAKE_MFX_UNSUPPORTED(MFXVideoVPP_QueryIOSurf, (mfxSession, mfxVideoParam*, mfxFrameAllocRequest*))
FAKE_MFX_UNSUPPORTED(MFXVideoVPP_Init, (mfxSession, mfxVideoParam*))
FAKE_MFX_UNSUPPORTED(MFXVideoVPP_Reset, (mfxSession, mfxVideoParam*))
FAKE_MFX_UNSUPPORTED(MFXVideoVPP_Close, (mfxSession))
FAKE_MFX_UNSUPPORTED(MFXVideoVPP_GetVideoParam, (mfxSession, mfxVideoParam*))
FAKE_MFX_UNSUPPORTED(MFXVideoVPP_GetVPPStat, (mfxSession, mfxVPPStat*))
FAKE_MFX_UNSUPPORTED(
    MFXVideoVPP_RunFrameVPPAsync,
    (mfxSession, mfxFrameSurface1*, mfxFrameSurface1*, mfxExtVppAuxData*, mfxSyncPoint*))
FAKE_MFX_UNSUPPORTED(
    MFXVideoVPP_RunFrameVPPAsyncEx,
    (mfxSession, mfxFrameSurface1*, mfxFrameSurface1*, mfxFrameSurface1**, mfxSyncPoint*))
FAKE_MFX_UNSUPPORTED(MFXVideoUSER_Register, (mfxSession, mfxU32, const mfxPlugin*))
FAKE_MFX_UNSUPPORTED(MFXVideoUSER_Unregister, (mfxSession, mfxU32))
FAKE_MFX_UNSUPPORTED(MFXVideoUSER_GetPlugin, (mfxSession, mfxU32, mfxPlugin*))
FAKE_MFX_UNSUPPORTED(MFXVideoUSER_ProcessFrameAsync,
                     (mfxSession, const mfxHDL*, mfxU32, const mfxHDL*, mfxU32, mfxSyncPoint*))
FAKE_MFX_UNSUPPORTED(MFXVideoENC_Query, (mfxSession, mfxVideoParam*, mfxVideoParam*))
FAKE_MFX_UNSUPPORTED(MFXVideoENC_QueryIOSurf, (mfxSession, mfxVideoParam*, mfxFrameAllocRequest*))
FAKE_MFX_UNSUPPORTED(MFXVideoENC_Init, (mfxSession, mfxVideoParam*))
FAKE_MFX_UNSUPPORTED(MFXVideoENC_Reset, (mfxSession, mfxVideoParam*))
FAKE_MFX_UNSUPPORTED(MFXVideoENC_Close, (mfxSession))
FAKE_MFX_UNSUPPORTED(MFXVideoENC_ProcessFrameAsync,
                     (mfxSession, mfxENCInput*, mfxENCOutput*, mfxSyncPoint*))
FAKE_MFX_UNSUPPORTED(MFXVideoENC_GetVideoParam, (mfxSession, mfxVideoParam*))
FAKE_MFX_UNSUPPORTED(MFXVideoPAK_Query, (mfxSession, mfxVideoParam*, mfxVideoParam*))
FAKE_MFX_UNSUPPORTED(MFXVideoPAK_QueryIOSurf, (mfxSession, mfxVideoParam*, mfxFrameAllocRequest*))
FAKE_MFX_UNSUPPORTED(MFXVideoPAK_Init, (mfxSession, mfxVideoParam*))
FAKE_MFX_UNSUPPORTED(MFXVideoPAK_Reset, (mfxSession, mfxVideoParam*))
FAKE_MFX_UNSUPPORTED(MFXVideoPAK_Close, (mfxSession))
FAKE_MFX_UNSUPPORTED(MFXVideoPAK_ProcessFrameAsync,
                     (mfxSession, mfxPAKInput*, mfxPAKOutput*, mfxSyncPoint*))
FAKE_MFX_UNSUPPORTED(MFXVideoPAK_GetVideoParam, (mfxSession, mfxVideoParam*))

}  // extern "C"
