// Copies a picture into a reply block with stores that bypass this core's
// caches. The client has just read that block on another core: stores that
// go through the cache first fetch each line back from there, which on the
// machines measured doubles the time the picture takes to write.
#ifndef SERVER_PICTURE_COPY_H_
#define SERVER_PICTURE_COPY_H_

#include <cstddef>
#include <cstdint>

namespace rpc {

void CopyPastCache(uint8_t* dst, const uint8_t* src, size_t size);

}  // namespace rpc

#endif  // SERVER_PICTURE_COPY_H_
