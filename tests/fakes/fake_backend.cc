// A stand-in for a back-end decoder library, built under the names the front
// library loads. Its decoders decode nothing: they report what reached them,
// so that tests can see which library and which type a handle ended up with.
//
// Build switches (compile definitions):
//   FAKE_NAME             text naming this build in reports
//   FAKE_SECOND_GEN       1: also export the four second-generation functions
//   FAKE_WITHOUT_GETFRAME 1: leave GetFrame out (the library is then unusable)
//   FAKE_REFUSES          1: GetDecoder always returns null
//
// Every call that matters is appended to "fake_backend.log" in the host
// executable's directory: "<name> get <type> <handle>", "<name> params
// <format> <threads> <reserved>", "<name> release <handle>".
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "qellumo2/decoder_api.h"

namespace {

struct FakeDecoder {
  int32_t type;
  int32_t params_calls = 0;
  uint32_t bytes = 0;
};

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

void Log(const char* format, ...) {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0)
    return;
  std::string path(exe, static_cast<size_t>(n));
  path = path.substr(0, path.find_last_of('/') + 1) + "fake_backend.log";
  FILE* file = std::fopen(path.c_str(), "a");
  if (!file)
    return;
  va_list args;
  va_start(args, format);
  std::vfprintf(file, format, args);
  va_end(args);
  std::fputc('\n', file);
  std::fclose(file);
}

FakeDecoder* AsFake(QL2Decoder handle) {
  return static_cast<FakeDecoder*>(handle);
}

}  // namespace

extern "C" {

QL2Decoder GetDecoder(int32_t type) {
  if (FAKE_REFUSES) {
    Log("%s refuse %d", FAKE_NAME, type);
    return nullptr;
  }
  FakeDecoder* decoder = new FakeDecoder{type};
  Log("%s get %d %p", FAKE_NAME, type, static_cast<void*>(decoder));
  return decoder;
}

void ReleaseDecoder(QL2Decoder handle) {
  if (!handle)
    return;
  Log("%s release %p", FAKE_NAME, handle);
  delete AsFake(handle);
}

int32_t SetParams(QL2Decoder handle, const DecoderParams* params) {
  if (!handle)
    return DEC_ERR_NULL_HANDLE;
  if (!params)
    return DEC_ERR_BAD_PARAMS;
  ++AsFake(handle)->params_calls;
  Log("%s params %d %d %d", FAKE_NAME, params->output_format, params->threads, params->reserved);
  return DEC_OK;
}

int32_t SetBytes(QL2Decoder handle, const uint8_t* data, uint32_t size, int32_t, int32_t, int32_t) {
  if (!handle)
    return DEC_ERR_NULL_HANDLE;
  if (!data || size == 0)
    return DEC_ERR_BAD_PARAMS;
  AsFake(handle)->bytes += size;
  return DEC_OK;
}

// Width: the type the library was asked for; height: bytes received so far.
int32_t GetFrameInfo(QL2Decoder handle, int32_t* width, int32_t* height, int32_t* format) {
  if (!handle)
    return DEC_ERR_NULL_HANDLE;
  if (!width || !height || !format)
    return DEC_ERR_BAD_PARAMS;
  *width = AsFake(handle)->type;
  *height = static_cast<int32_t>(AsFake(handle)->bytes);
  *format = FRAME_FORMAT_OTHER;
  return DEC_OK;
}

#if !FAKE_WITHOUT_GETFRAME
// The "picture" is a line of text naming this library and the decoder.
QL2_EXPORT int32_t GetFrame(QL2Decoder handle, uint8_t* dst, uint32_t dst_size) {
  if (!handle)
    return DEC_ERR_NULL_HANDLE;
  char text[128];
  const int n = std::snprintf(text, sizeof(text), "%s:%d:%d", FAKE_NAME, AsFake(handle)->type,
                              AsFake(handle)->params_calls);
  if (!dst || dst_size < static_cast<uint32_t>(n) + 1)
    return DEC_ERR_BUFFER_SIZE;
  std::memcpy(dst, text, static_cast<size_t>(n) + 1);
  return DEC_OK;
}
#endif

#if FAKE_SECOND_GEN
// The public header gives these their pointer types only.
QL2_EXPORT int32_t GetDecType2(QL2Decoder handle);
QL2_EXPORT int32_t SetParams2(QL2Decoder handle, const DecoderParams* params);
QL2_EXPORT int32_t SetParser2(QL2Decoder handle, void* arg);
QL2_EXPORT int32_t GetFrame2(QL2Decoder handle, void* arg);

QL2_EXPORT int32_t GetDecType2(QL2Decoder handle) {
  return handle ? AsFake(handle)->type : DEC_ERR_NULL_HANDLE;
}
QL2_EXPORT int32_t SetParams2(QL2Decoder handle, const DecoderParams* params) {
  return SetParams(handle, params);
}
QL2_EXPORT int32_t SetParser2(QL2Decoder handle, void*) {
  return handle ? DEC_OK : DEC_ERR_NULL_HANDLE;
}
QL2_EXPORT int32_t GetFrame2(QL2Decoder handle, void*) {
  return handle ? DEC_OK : DEC_ERR_NULL_HANDLE;
}
#endif

}  // extern "C"
