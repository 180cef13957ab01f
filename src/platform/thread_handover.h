// Tells the race detector about a hand-over it cannot see: memory prepared on
// one thread and passed to another through a library built without it (the
// pictures libavcodec's frame threads pass to the caller through their own
// atomics). In builds without ThreadSanitizer both calls are empty.
#ifndef PLATFORM_THREAD_HANDOVER_H_
#define PLATFORM_THREAD_HANDOVER_H_

#if defined(__SANITIZE_THREAD__)
#define QL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QL_THREAD_SANITIZER 1
#endif
#endif
#ifndef QL_THREAD_SANITIZER
#define QL_THREAD_SANITIZER 0
#endif

#if QL_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {

// Everything this thread wrote before the call is visible to a thread that
// later calls ReceiveHandover with the same address.
inline void PublishHandover(const void* address) {
#if QL_THREAD_SANITIZER
  __tsan_release(const_cast<void*>(address));
#else
  (void)address;
#endif
}

inline void ReceiveHandover(const void* address) {
#if QL_THREAD_SANITIZER
  __tsan_acquire(const_cast<void*>(address));
#else
  (void)address;
#endif
}

}  // namespace platform

#endif  // PLATFORM_THREAD_HANDOVER_H_
