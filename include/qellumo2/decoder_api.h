/*
 * QelLumo2 decoder functions.
 *
 * The same six functions are exported by each video library:
 *   libQelLumo2_64.so         the front library, the one a host loads;
 *   libQelLumo2Default_64.so  the software back end (H.264, MPEG-4 Part 2);
 *   libQelLumo2IM_64.so       the hardware back end (H.264, Media SDK).
 * A host calls the front library only. It picks a back end for each decoder
 * and loads it by name: from the host executable's directory, else from
 * beside the front library, else from the dynamic linker's usual places.
 * Valid C99 and C++17.
 *
 * Using a decoder
 *   QL2Decoder d = GetDecoder(DEC_TYPE_H264);
 *   SetParams(d, &params);                      (optional)
 *   loop: SetBytes(d, block, size, ...);
 *         GetFrameInfo(d, &w, &h, &format);     until it returns DEC_OK
 *         GetFrame(d, buffer, buffer_size);     DEC_OK: one picture written
 *   ReleaseDecoder(d);
 * GetFrame writes at most one picture per call; call it again while it
 * returns DEC_OK, and feed more bytes when it returns DEC_ERR_NOT_ENOUGH_DATA.
 *
 * Ownership
 *   - A handle belongs to the caller from GetDecoder to ReleaseDecoder;
 *     everything behind it belongs to the library that made it. A released
 *     handle must not be used again: no library keeps a table of live
 *     handles, so a stale or foreign handle cannot be recognised.
 *   - Input: see SetBytes for when a decoder borrows the caller's bytes.
 *   - Output: pictures are written into the caller's buffer during GetFrame
 *     only; the buffer is not referenced after the call returns.
 *
 * Threading
 *   - Calls on one handle must come from one thread at a time; no library
 *     locks a handle. Different handles may be used from different threads
 *     at the same time.
 *   - GetDecoder and ReleaseDecoder may be called from any thread at any
 *     time; loading a back end is serialised inside the front library.
 *   - No library calls back into the host. The software H.264 decoder
 *     decodes with worker threads that it starts when it (re)initialises
 *     (see SetParams). With more than one, in stream mode, it goes on
 *     decoding between a GetFrame that gave a picture and the next call on
 *     the handle, reading the bytes it borrowed (see SetBytes). No thread
 *     touches the caller's picture buffer outside GetFrame.
 *   - Back ends stay loaded until the process ends; live handles are not
 *     released when the front library is unloaded.
 *
 * Processes made by fork (without exec)
 *   - A decoder belongs to the process that made it. A child may make
 *     decoders of its own with GetDecoder; out of process (see below) its
 *     first GetDecoder registers it with the decoding server as a client of
 *     its own, and the server stays as long as the parent or the child
 *     lives. Neither process's end, nor anything it releases, takes away
 *     what the other uses.
 *   - Handles the child inherits from its parent are not the child's to
 *     use: SetParams, SetBytes, GetFrameInfo and GetFrame on them return
 *     DEC_ERR_FAILED in the child and do nothing, so the parent's decoders
 *     (and, out of process, the server) carry on untouched.
 *     ReleaseDecoder on them in the child touches nothing of the parent's.
 *     Out of process it frees the child's copy without telling the server;
 *     a child that lives on should call it, since a decoder whose parent
 *     ended without releasing it stays in the server until the child has
 *     let go of its copy too. In process it leaves the child's copy alone
 *     (freeing it would wait for decoder threads the child does not have).
 *
 * Results
 *   Every function but GetDecoder and ReleaseDecoder returns a DecoderStatus:
 *   DEC_OK (0) success, 1 to 3 warnings (the call did its work), negative
 *   values failures. Each function below lists the codes it gives. In every
 *   library a failed allocation inside a call gives DEC_ERR_ALLOC and any
 *   other internal failure DEC_ERR_FAILED; nothing is thrown across these
 *   functions. The front library returns what the decoder behind the handle
 *   returns, unchanged.
 *
 * Configuration
 *   The front library reads "QelLumo2.ini" from the directory of the host
 *   executable once, when it is loaded (see README.md): it decides which
 *   back end serves a type and whether the decoders run in the decoding
 *   server (rpc_process). The hardware back end reads only its decoder limit
 *   (max_decoders_intel) from the same file.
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

/* OutputFormat: the layout GetFrame writes, chosen with SetParams. Only the
 * software back end honours it; any other value means automatic: grey for a
 * grey stream, else YUY2. The JPEG decoder and the hardware back end have
 * fixed layouts (see GetFrame). */
enum {
  OUT_FORMAT_GRAY = 1,  /* 8-bit grey, one byte per pixel */
  OUT_FORMAT_YUY2 = 2,  /* packed 4:2:2, Y0 U Y1 V: two bytes per pixel */
  OUT_FORMAT_RGB24 = 3, /* packed R, G, B: three bytes per pixel */
  OUT_FORMAT_BGR24 = 4  /* packed B, G, R: three bytes per pixel */
};

/* FrameFormat: what GetFrameInfo reports about the decoded picture (not the
 * layout GetFrame writes). */
enum {
  FRAME_FORMAT_GRAY = 1,    /* luma only */
  FRAME_FORMAT_YV12 = 8,    /* planar 4:2:0, V plane before U */
  FRAME_FORMAT_NV12 = 9,    /* 4:2:0, luma plane and one interleaved U/V plane */
  FRAME_FORMAT_YUV420 = 10, /* planar 4:2:0 */
  FRAME_FORMAT_YUV422 = 11, /* planar 4:2:2 */
  FRAME_FORMAT_YUV444 = 12, /* planar 4:4:4 */
  FRAME_FORMAT_OTHER = 99   /* any other layout */
};

/* DecoderStatus: every code a video library returns. Each function below
 * says which of them it gives and when. */
enum {
  DEC_OK = 0,
  /* Warnings of the software back end's decoder kit, passed on unchanged
   * (the call did its work). The kit of this build gives none of them. */
  DEC_WRN_KIT_1 = 1,
  DEC_WRN_KIT_2 = 2,
  DEC_WRN_KIT_3 = 3,
  /* Output buffer smaller than the picture: hardware back end, and every
   * decoder in the decoding server. */
  DEC_ERR_OUTPUT_TOO_SMALL = -667,
  /* Null handle; also a null pointer argument where a function says so. */
  DEC_ERR_NULL_HANDLE = -690,
  /* A decoder-kit status outside the list the software back end knows. */
  DEC_ERR_UNKNOWN = -699,
  /* JPEG header cannot be read. */
  DEC_ERR_JPEG_HEADER = -750,
  /* Output buffer too small for the JPEG picture. */
  DEC_ERR_JPEG_BUFFER = -752,
  /* Software back end: pending and new input together above 3 MiB. */
  DEC_ERR_INPUT_TOO_LARGE = -825,
  /* Incorrect arguments: null pointer, zero size, nothing to work on. */
  DEC_ERR_BAD_PARAMS = -876,
  /* Operation or picture format not available. */
  DEC_ERR_NOT_IMPLEMENTED = -878,
  /* CanCreateDecoder: a type the software back end does not serve. */
  DEC_ERR_UNSUPPORTED = -879,
  /* The stream cannot be decoded (decoder kit). */
  DEC_ERR_INVALID_STREAM = -881,
  /* Failure of the software back end's decoder kit, passed on unchanged.
   * The kit of this build does not give it. */
  DEC_ERR_KIT_882 = -882,
  /* Allocation failed. */
  DEC_ERR_ALLOC = -883,
  /* Device or file open error (decoder kit). */
  DEC_ERR_OPEN = -894,
  /* End of stream (decoder kit). */
  DEC_ERR_END_OF_STREAM = -895,
  /* Software back end: output buffer too small. Hardware back end: input
   * that does not fit its buffer. */
  DEC_ERR_BUFFER_SIZE = -896,
  /* No synchronisation code found (decoder kit). */
  DEC_ERR_NO_SYNC_CODE = -897,
  /* Decoder initialisation failed; hardware back end: also a decoder not
   * initialised yet. */
  DEC_ERR_INIT_FAILED = -899,
  /* Time-out (decoder kit). */
  DEC_ERR_TIMEOUT = -987,
  /* More input is needed before a picture or the stream's size is known. */
  DEC_ERR_NOT_ENOUGH_DATA = -996,
  /* No decoder behind the handle, or the decoder is not (re)initialised. */
  DEC_ERR_NOT_INITIALIZED = -998,
  /* General failure. */
  DEC_ERR_FAILED = -999
};

/* DecoderParams: 64 bytes, little-endian, given to SetParams (copied). */
typedef struct DecoderParams {
  int32_t output_format; /* offset 0: OutputFormat, or any other value for automatic */
  int32_t reserved;      /* offset 4: no decoder reads it */
  int32_t threads;       /* offset 8: H.264 decoding threads; 0 = one per processor */
  uint8_t reserved2[52]; /* offset 12: no decoder reads these bytes */
} DecoderParams;

/*
 * GetDecoder: creates a decoder of the given DecoderType.
 *
 * Front library: DEC_TYPE_JPEG and DEC_TYPE_MPEG4 are used as given. Every
 * other value, values outside the list included, is replaced by the type
 * that "QelLumo2.ini" selects (auto_select, force_decoder with the two
 * decoder limits), DEC_TYPE_H264 when it selects nothing. Back ends: the
 * software back end serves DEC_TYPE_H264 and DEC_TYPE_MPEG4, the hardware
 * back end DEC_TYPE_H264 and DEC_TYPE_INTEL.
 *
 * Returns the handle, owned by the caller until ReleaseDecoder, or null when
 * no decoder can be made: a type the library does not serve, a back end that
 * is missing or lacks one of the six functions, or a back end that refuses
 * (the hardware back end admits max_decoders_intel + 1 decoders at once, and
 * only while 200 MiB of memory are free). With the type given, forced or set
 * by default there is no fallback to another back end; only the automatic
 * choice tries the next type. A back end that could not be loaded is tried
 * again at the next GetDecoder.
 */
QL2_EXPORT QL2Decoder GetDecoder(int32_t type);

/*
 * ReleaseDecoder: destroys the decoder and everything behind the handle. A
 * null handle is ignored. Afterwards the handle is invalid, and bytes that
 * SetBytes borrowed may be reused.
 */
QL2_EXPORT void ReleaseDecoder(QL2Decoder handle);

/*
 * SetParams: hands over the parameters; the record is copied, not kept.
 *
 * Software back end: output_format takes effect at the next GetFrame,
 * threads (clamped to 0..16, 0 = one per processor; 1 when SetParams was
 * never called) at the next (re)initialisation. Only H.264 uses threads.
 * The JPEG decoder and the hardware back end ignore the record. When
 * dec_threads in "QelLumo2.ini" is not 1, the front library itself sets a
 * new software decoder to OUT_FORMAT_YUY2 and that thread count.
 *
 * Returns DEC_OK, or DEC_ERR_NULL_HANDLE for a null handle (software back end:
 * also for a null params).
 */
QL2_EXPORT int32_t SetParams(QL2Decoder handle, const DecoderParams* params);

/*
 * SetBytes: hands over the next block of compressed bytes: an H.264 Annex B
 * byte stream, an MPEG-4 Part 2 elementary stream, or for DEC_TYPE_JPEG one
 * whole JPEG file per call.
 *
 *   copy_input  not 0: the bytes are copied before the call returns.
 *               0: the decoder may borrow them (the software back end when
 *               no earlier bytes are pending, the JPEG decoder always): the
 *               caller keeps them unchanged until its next SetBytes or
 *               ReleaseDecoder on this handle. The hardware back end always
 *               copies.
 *               A lent block may be reused once the next SetBytes has
 *               returned, not before: reusing it right after GetFrame
 *               corrupts later pictures.
 *   new_stream  not 0: a new stream begins with these bytes; buffered input
 *               is dropped and the decoder initialises again at the next
 *               GetFrameInfo (further SetBytes before it add to the new
 *               stream). Ignored by the JPEG decoder.
 *   frame_mode  not 0: each call carries whole pictures, so pictures the
 *               decoder holds back are given out instead of waiting for more
 *               input. The software back end also drops the bytes still
 *               buffered at each such call, and treats a change of the value
 *               like new_stream. Ignored by the JPEG decoder.
 *
 * Returns:
 *   DEC_OK                   the bytes were taken.
 *   DEC_ERR_NULL_HANDLE      null handle.
 *   DEC_ERR_BAD_PARAMS       data null or size 0 (the JPEG decoder also drops
 *                            the picture it held).
 *   DEC_ERR_INPUT_TOO_LARGE  software back end: the pending and the new bytes
 *                            together exceed 3 MiB (3145728); not taken.
 *   DEC_ERR_BUFFER_SIZE      hardware back end: the new bytes do not fit in its
 *                            3 MiB buffer beside the unconsumed ones; not taken.
 */
QL2_EXPORT int32_t SetBytes(QL2Decoder handle,
                            const uint8_t* data,
                            uint32_t size,
                            int32_t copy_input,
                            int32_t new_stream,
                            int32_t frame_mode);

/*
 * GetFrameInfo: writes the picture width and height in pixels and the
 * FrameFormat of the decoded pictures. Sets the decoder up from the bytes
 * received so far when that is due (first call, new stream). GetFrame needs
 * a successful GetFrameInfo first, and the JPEG decoder one after every
 * SetBytes.
 *
 * Reported size: the stream's picture size after cropping (video); for
 * JPEG the header size rounded down to even, or up to a multiple of 4 for
 * 4:4:4 pictures.
 *
 * Software back end, when a stream changes its picture size or format
 * (colour or monochrome) without a new stream: GetFrameInfo goes on
 * reporting what it reported until GetFrame reaches the first picture of
 * the new size or format. That GetFrame writes nothing and returns
 * DEC_ERR_NOT_INITIALIZED, as every GetFrame does until GetFrameInfo is
 * called (DEC_ERR_BUFFER_SIZE for a buffer too small for the old size);
 * GetFrameInfo then reports the new size and format, and the next
 * GetFrame, given a buffer for them, writes that picture. No picture is
 * lost or written in a layout the caller was not told. DEC_ERR_NOT_INITIALIZED
 * is the code that already tells a caller to call GetFrameInfo before
 * GetFrame (a new stream); DEC_ERR_BUFFER_SIZE would not fit a picture that
 * got smaller.
 *
 * Returns:
 *   DEC_OK                   width, height and format written.
 *   DEC_ERR_NULL_HANDLE      null handle; software back end: a null pointer.
 *   DEC_ERR_BAD_PARAMS       JPEG and hardware back end: a null pointer; JPEG:
 *                            no picture held.
 *   DEC_ERR_NOT_ENOUGH_DATA  no sequence header (H.264 parameter sets) or
 *                            synchronisation code received yet: feed more bytes.
 *                            Software back end: the sequence header may come
 *                            in blocks of any size; H.264 pictures before the
 *                            first SPS cannot be decoded and are dropped.
 *   DEC_ERR_NOT_INITIALIZED  software back end: the set-up failed, or gave no
 *                            picture size. Outputs are 0.
 *   DEC_ERR_JPEG_HEADER      JPEG header unreadable; the held picture is dropped.
 *   DEC_ERR_NOT_IMPLEMENTED  hardware back end: the stream would not decode to NV12.
 *   DEC_ERR_INIT_FAILED      hardware back end: the decoder refused to initialise.
 *   DEC_ERR_FAILED           hardware back end: header or surface query failed.
 *   other negative codes     decoder-kit failures passed on (see GetFrame).
 * On failure the software back end writes 0 to all three outputs; the other
 * decoders leave them unwritten.
 */
QL2_EXPORT int32_t GetFrameInfo(QL2Decoder handle,
                                int32_t* width,
                                int32_t* height,
                                int32_t* format);

/*
 * GetFrame: decodes one picture into dst, a buffer of dst_size bytes. dst is
 * written only during the call. Width w and height h are those GetFrameInfo
 * reported.
 *
 * Layout and size needed, by decoder:
 *   Software back end (H.264, MPEG-4 Part 2): rows start at dst, one after
 *   the other at a pitch that is the row's byte count raised to a multiple
 *   of 8; the bytes between a row's end and the next pitch are not written.
 *   dst_size must be at least pitch * h.
 *     OUT_FORMAT_GRAY   row bytes w                 (the luma plane)
 *     OUT_FORMAT_YUY2   row bytes 4 * ceil(w / 2)   (Y0 Cb Y1 Cr)
 *     OUT_FORMAT_RGB24  row bytes 3 * w             (ITU-R BT.601)
 *     OUT_FORMAT_BGR24  row bytes 3 * w
 *   Example: 1366 x 768 in YUY2 has a pitch of 2736 and needs 2101248 bytes.
 *   From 4:2:0 pictures an odd last column and row are not written. A grey
 *   stream converts to GRAY, RGB24 and BGR24 (grey in all three bytes); a
 *   4:4:4 stream to GRAY only. A format that cannot be converted yields no
 *   pictures (DEC_ERR_NOT_ENOUGH_DATA).
 *   JPEG decoder: rows packed without gaps. Grey pictures: w bytes per row,
 *   w * h bytes. Every other picture: packed 4:2:2, 2 * w bytes per row,
 *   2 * w * h bytes; Y0 Cb Y1 Cr for 4:2:0 and 4:2:2 pictures, Y0 Cr Y1 Cb
 *   for 4:4:4 pictures (chroma of each pair averaged). FRAME_FORMAT_OTHER
 *   pictures are not delivered (DEC_ERR_FAILED).
 *   Hardware back end: packed YUY2 (Y0 Cb Y1 Cr), rows 2 * w bytes apart,
 *   dst_size at least 2 * w * h.
 *
 * Returns:
 *   DEC_OK                    one picture written.
 *   DEC_ERR_NULL_HANDLE       null handle.
 *   DEC_ERR_BAD_PARAMS        dst null or dst_size 0; JPEG: no picture held.
 *   DEC_ERR_BUFFER_SIZE       software back end: dst_size below pitch * h, or
 *                             no picture size known yet.
 *   DEC_ERR_JPEG_BUFFER       JPEG: dst_size too small.
 *   DEC_ERR_OUTPUT_TOO_SMALL  hardware back end: dst_size too small.
 *   DEC_ERR_NOT_ENOUGH_DATA   no picture yet: feed more bytes. In stream mode
 *                             (frame_mode 0) held-back pictures come out only
 *                             as more input arrives.
 *   DEC_ERR_NOT_INITIALIZED   software back end: a (re)initialisation is due
 *                             (call GetFrameInfo) or failed; no picture size
 *                             is known since it; or the stream changed its
 *                             picture size or format at this picture (call
 *                             GetFrameInfo, see there). Nothing is written.
 *   DEC_ERR_INIT_FAILED       hardware back end: not initialised.
 *   DEC_ERR_FAILED            general failure (JPEG: the data changed since
 *                             GetFrameInfo, or cannot be decoded).
 *   Decoder-kit failures of the software back end, passed on:
 *   DEC_ERR_INVALID_STREAM, DEC_ERR_ALLOC, DEC_ERR_TIMEOUT, DEC_ERR_OPEN,
 *   DEC_ERR_END_OF_STREAM, DEC_ERR_NOT_IMPLEMENTED, DEC_ERR_BAD_PARAMS,
 *   DEC_ERR_KIT_882, the warnings 1 to 3, and DEC_ERR_UNKNOWN for any status
 *   outside that list.
 */
QL2_EXPORT int32_t GetFrame(QL2Decoder handle, uint8_t* dst, uint32_t dst_size);

/*
 * Out-of-process mode. When "QelLumo2.ini" sets rpc_process to 1 or 2 and
 * the decoding server answers while the front library is being loaded,
 * every decoder runs in that server and each call is forwarded to it; the
 * type goes to the server unchanged and the codes are the server's. The
 * forwarding adds: DEC_ERR_NULL_HANDLE for a null pointer or zero size
 * argument; DEC_ERR_NOT_INITIALIZED while the decoder is not set up;
 * DEC_ERR_ALLOC when no request buffer can be had; DEC_ERR_FAILED for every
 * call once the server has gone (release the handle and ask for a new
 * decoder, which starts the server again). A dst_size too small for the
 * picture gives the decoder's own code, as in process (DEC_ERR_BUFFER_SIZE
 * from the software back end even one byte short); DEC_ERR_OUTPUT_TOO_SMALL,
 * with dst zero-filled, only when a reply holds more bytes than dst_size.
 * GetFrame writes the picture's bytes only, as in process (the layout
 * above, from the first row's start to the last row's end), except that the
 * bytes a decoder leaves unwritten inside the picture (the padding between
 * rows, an odd last row or column) read zero. A decoder whose layout is not
 * listed above (one that auto_select chooses, or one not shipped) is given
 * and writes up to 3 * w bytes per row at a pitch raised to a multiple of 8.
 * A picture above 512 MiB gives DEC_ERR_ALLOC.
 * When the user's directory of shared objects goes away while the process
 * runs (the user's last session ends), the next GetDecoder registers with a
 * server again in the directory made again or the next place; where none
 * can be had, it and every later decoder run in process (said once on
 * standard error). Decoders made before keep their server, which no new
 * decoder reaches; a call of theirs that needs a larger shared block may
 * fail.
 */

/*
 * CanCreateDecoder (software back end only): whether the software back end
 * serves `type`. Returns DEC_OK for DEC_TYPE_H264 and DEC_TYPE_MPEG4, else
 * DEC_ERR_UNSUPPORTED; creates nothing. The front library does not export
 * it: resolve it in libQelLumo2Default_64.so.
 */
QL2_EXPORT int32_t CanCreateDecoder(int32_t type);

/* Function types, for hosts that resolve the functions by name. */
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
typedef int32_t (*CanCreateDecoderFn)(int32_t type);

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
