// Status values of the decoder kit. They share their numbers with the codes
// of the decoder functions, which is what lets DecIPP map them one to one.
#ifndef BACKEND_SOFTWARE_KIT_KIT_STATUS_H_
#define BACKEND_SOFTWARE_KIT_KIT_STATUS_H_

#include <cstdint>

namespace kit {

using Status = int32_t;

inline constexpr Status kOk = 0;
inline constexpr Status kErrFailed = -999;
inline constexpr Status kErrNotInitialized = -998;
inline constexpr Status kErrNotEnoughData = -996;
inline constexpr Status kErrInit = -899;
inline constexpr Status kErrSyncCodeNotFound = -897;
inline constexpr Status kErrNotEnoughBuffer = -896;
inline constexpr Status kErrAlloc = -883;
inline constexpr Status kErrInvalidStream = -881;
inline constexpr Status kErrUnsupported = -879;
inline constexpr Status kErrInvalidParams = -876;

// The kit's own: a picture whose size or format is not the layout the
// decoder was told to expect (VideoDecoder::ExpectLayout). Never passed on
// as it stands.
inline constexpr Status kLayoutChanged = -1000;

// Also in the list of the kit's statuses, which the decoder functions pass on,
// though this kit gives none of them.
inline constexpr Status kErrTimeout = -987;
inline constexpr Status kErrEndOfStream = -895;
inline constexpr Status kErrOpen = -894;  // device or file open error
inline constexpr Status kErrNotImplemented = -878;
// Three warnings and a failure that carry no meaning of their own here.
inline constexpr Status kWrnKit1 = 1;
inline constexpr Status kWrnKit2 = 2;
inline constexpr Status kWrnKit3 = 3;
inline constexpr Status kErrKit882 = -882;

}  // namespace kit

#endif  // BACKEND_SOFTWARE_KIT_KIT_STATUS_H_
