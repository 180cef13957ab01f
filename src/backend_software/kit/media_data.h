// The input view a kit decoder reads from: a buffer and, inside it, the bytes
// not consumed yet. Decoders advance the data pointer as they consume.
#ifndef BACKEND_SOFTWARE_KIT_MEDIA_DATA_H_
#define BACKEND_SOFTWARE_KIT_MEDIA_DATA_H_

#include <cstddef>
#include <cstdint>

namespace kit {

class MediaData {
 public:
  // Data pointer back to the buffer start, no data.
  void Reset() {
    data_ = buffer_;
    data_size_ = 0;
  }
  // Attaches a buffer; no data in it until SetDataSize.
  void SetBufferPointer(const uint8_t* buffer, size_t size) {
    buffer_ = buffer;
    buffer_size_ = size;
    data_ = buffer;
    data_size_ = 0;
  }
  // Clamped to what the buffer holds from the data pointer on.
  void SetDataSize(size_t size) {
    size_t room = buffer_ ? buffer_size_ - static_cast<size_t>(data_ - buffer_) : 0;
    data_size_ = size < room ? size : room;
  }
  size_t GetDataSize() const { return data_size_; }
  const uint8_t* GetDataPointer() const { return data_; }
  // Marks n bytes as consumed (at most the data size).
  void MoveDataPointer(size_t n) {
    if (n > data_size_)
      n = data_size_;
    data_ += n;
    data_size_ -= n;
  }

 private:
  const uint8_t* buffer_ = nullptr;
  size_t buffer_size_ = 0;
  const uint8_t* data_ = nullptr;
  size_t data_size_ = 0;
};

}  // namespace kit

#endif  // BACKEND_SOFTWARE_KIT_MEDIA_DATA_H_
