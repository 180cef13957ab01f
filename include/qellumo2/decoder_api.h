/*
 * Decoder functions shared by the video libraries (libQelLumo2_64.so, the
 * front library a host loads, and the back ends libQelLumo2Default_64.so and
 * libQelLumo2IM_64.so). Valid C99 and C++17.
 *
 * A host loads the front library by name and calls, per decoder handle:
 * GetDecoder; optionally SetParams; then repeatedly SetBytes followed by
 * GetFrameInfo and GetFrame; ReleaseDecoder last.
 *
 * Threading: calls on one handle come from one thread at a time; handles carry
 * no lock. Different handles may be used from different threads at once.
 *
 * Results: 0 success, 1 to 3 warnings of the decoder kit (the call did its
 * work), negative values failures (see QL2_STATUS_* below).
 */
#ifndef QELLUMO2_DECODER_API_H_
#define QELLUMO2_DECODER_API_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QL2_EXPORT __attribute__((visibility("default")))

/* Opaque decoder handle; null means there is no decoder. */
typedef void* QL2Decoder;

/* DecoderType: the kind of decoder GetDecoder makes. */
enum {
  DEC_TYPE_H264 = 100,    /* H.264, software back end */
  DEC_TYPE_JPEG = 202,    /* JPEG pictures, decoded in the front library */
  DEC_TYPE_MPEG4 = 400,   /* MPEG-4 Part 2, software back end */
  DEC_TYPE_FFMPEG = 1001, /* H.264 in libQelLumo2FFmpeg_64.so (not shipped) */
  DEC_TYPE_NVIDIA = 2001, /* H.264 in libQelLumo2Nv_64.so (not shipped) */
  DEC_TYPE_INTEL = 3001   /* H.264 in the hardware back end */
};

/* OutputFormat: layout GetFrame writes (software back end only). Any other
 * value means automatic: grey for a grey stream, else YUY2. */
enum {
  OUT_FORMAT_GRAY = 1,  /* 8-bit grey, one byte per pixel */
  OUT_FORMAT_YUY2 = 2,  /* packed 4:2:2, Y0 U Y1 V */
  OUT_FORMAT_RGB24 = 3, /* packed R, G, B */
  OUT_FORMAT_BGR24 = 4  /* packed B, G, R */
};

/* FrameFormat: what GetFrameInfo reports about the decoded picture (not the
 * layout GetFrame writes). */
enum {
  FRAME_FORMAT_GRAY = 1,
  FRAME_FORMAT_YV12 = 8,
  FRAME_FORMAT_NV12 = 9,
  FRAME_FORMAT_YUV420 = 10,
  FRAME_FORMAT_YUV422 = 11,
  FRAME_FORMAT_YUV444 = 12,
  FRAME_FORMAT_OTHER = 99
};

/* DecoderStatus: every code a video library returns. */
enum {
  DEC_OK = 0,
  DEC_WRN_KIT_1 = 1, /* decoder-kit warnings, passed through */
  DEC_WRN_KIT_2 = 2,
  DEC_WRN_KIT_3 = 3,
  DEC_ERR_OUTPUT_TOO_SMALL = -667, /* hardware back end, out-of-process proxy */
  DEC_ERR_NULL_HANDLE = -690,      /* null handle (or, in the proxy, argument) */
  DEC_ERR_UNKNOWN = -699,          /* decoder-kit status outside the known list */
  DEC_ERR_JPEG_HEADER = -750,      /* JPEG header cannot be read */
  DEC_ERR_JPEG_BUFFER = -752,      /* output buffer too small for the JPEG picture */
  DEC_ERR_INPUT_TOO_LARGE = -825,  /* pending plus new input above 3 MiB */
  DEC_ERR_BAD_PARAMS = -876,       /* null pointer, zero size, no data yet */
  DEC_ERR_NOT_IMPLEMENTED = -878,  /* operation or picture format not available */
  DEC_ERR_UNSUPPORTED = -879,      /* CanCreateDecoder for another type */
  DEC_ERR_INVALID_STREAM = -881,
  DEC_ERR_KIT_882 = -882,
  DEC_ERR_ALLOC = -883, /* allocation failed */
  DEC_ERR_OPEN = -894,
  DEC_ERR_END_OF_STREAM = -895,
  DEC_ERR_BUFFER_SIZE = -896, /* software back end: output buffer too small;
                                 hardware back end: input too large */
  DEC_ERR_NO_SYNC_CODE = -897,
  DEC_ERR_INIT_FAILED = -899,
  DEC_ERR_TIMEOUT = -987,
  DEC_ERR_NOT_ENOUGH_DATA = -996, /* more input needed */
  DEC_ERR_NOT_INITIALIZED = -998, /* no decoder behind the object */
  DEC_ERR_FAILED = -999           /* general failure */
};

/* DecoderParams: 64 bytes, little-endian, given to SetParams. */
typedef struct DecoderParams {
  int32_t output_format; /* offset 0: OUT_FORMAT_* or automatic */
  int32_t reserved;      /* offset 4: no decoder reads it */
  int32_t threads;       /* offset 8: decoding threads, 0 = one per processor */
  uint8_t reserved2[52]; /* offset 12: no decoder reads these bytes */
} DecoderParams;

/* GetDecoder: creates a decoder of the given DecoderType. Returns null when it
 * cannot. The handle belongs to the caller until ReleaseDecoder. */
QL2_EXPORT QL2Decoder GetDecoder(int32_t type);

/* ReleaseDecoder: destroys the decoder and everything behind it. A null
 * handle is ignored. */
QL2_EXPORT void ReleaseDecoder(QL2Decoder handle);

/* SetParams: hands over the parameters (copied). DEC_ERR_NULL_HANDLE for a
 * null handle. */
QL2_EXPORT int32_t SetParams(QL2Decoder handle, const DecoderParams* params);

/* SetBytes: hands over the next block of compressed bytes.
 *   copy_input  not 0: copied before the call returns. 0: the decoder may
 *               borrow the bytes; the caller keeps them unchanged until its
 *               next SetBytes or ReleaseDecoder on this handle.
 *   new_stream  not 0: a new stream begins with these bytes.
 *   frame_mode  not 0: each call carries whole pictures; held pictures are
 *               given out instead of waiting for more data.
 * DEC_ERR_NULL_HANDLE for a null handle. */
QL2_EXPORT int32_t SetBytes(QL2Decoder handle,
                            const uint8_t* data,
                            uint32_t size,
                            int32_t copy_input,
                            int32_t new_stream,
                            int32_t frame_mode);

/* GetFrameInfo: writes the picture width and height in pixels and its
 * FrameFormat. DEC_ERR_NOT_ENOUGH_DATA while the stream information is not
 * known yet. DEC_ERR_NULL_HANDLE for a null handle. */
QL2_EXPORT int32_t GetFrameInfo(QL2Decoder handle,
                                int32_t* width,
                                int32_t* height,
                                int32_t* format);

/* GetFrame: decodes one picture into dst (dst_size bytes); dst is not
 * referenced after the call. DEC_ERR_NULL_HANDLE for a null handle. */
QL2_EXPORT int32_t GetFrame(QL2Decoder handle, uint8_t* dst, uint32_t dst_size);

/* Function types, for hosts that resolve the exports by name. */
typedef QL2Decoder (*GetDecoderFn)(int32_t type);
typedef void (*ReleaseDecoderFn)(QL2Decoder handle);
typedef int32_t (*SetParamsFn)(QL2Decoder handle, const DecoderParams* params);
typedef int32_t (*SetBytesFn)(QL2Decoder handle,
                              const uint8_t* data,
                              uint32_t size,
                              int32_t copy_input,
                              int32_t new_stream,
                              int32_t frame_mode);
typedef int32_t (*GetFrameInfoFn)(QL2Decoder handle,
                                  int32_t* width,
                                  int32_t* height,
                                  int32_t* format);
typedef int32_t (*GetFrameFn)(QL2Decoder handle, uint8_t* dst, uint32_t dst_size);

/* Second-generation entry points a back end may export. No library of this
 * system exports them and nothing calls them; the front library only looks
 * them up. SetParser2 and GetFrame2 take one opaque argument, passed on as
 * received. */
typedef int32_t (*GetDecType2Fn)(QL2Decoder handle);
typedef int32_t (*SetParams2Fn)(QL2Decoder handle, const DecoderParams* params);
typedef int32_t (*SetParser2Fn)(QL2Decoder handle, void* arg);
typedef int32_t (*GetFrame2Fn)(QL2Decoder handle, void* arg);

#ifdef __cplusplus
}
#endif

#endif /* QELLUMO2_DECODER_API_H_ */
