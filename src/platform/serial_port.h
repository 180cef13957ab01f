// Serial ports (the COM port services): open, line settings, time-outs,
// queue purging, the count of received bytes, reads and writes.
//
// A port number N names the device "\\.\comN" of the system the library was
// first written for. Here that is $KESTRO_COM_DIR/comN when the environment
// variable KESTRO_COM_DIR is set (a directory of links to tty devices), else
// /dev/ttyS<N-1>.
#ifndef PLATFORM_SERIAL_PORT_H_
#define PLATFORM_SERIAL_PORT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

enum class SerialParity : uint8_t { kNone, kOdd, kEven };
enum class SerialStopBits : uint8_t { kOne, kTwo };

// Line settings (the port's settings block).
struct SerialSettings {
  uint32_t baud_rate = 0;
  uint8_t byte_size = 8;
  SerialParity parity = SerialParity::kNone;
  SerialStopBits stop_bits = SerialStopBits::kOne;
  bool cts_flow = false;  // hardware output flow control
  bool xon_xoff = false;  // software flow control, both directions
  bool dtr_on = false;    // DTR raised while the port is open
  bool rts_on = false;    // RTS raised while the port is open
};

// Read and write time-outs in milliseconds; 0 means none. Reads return at
// once with what is queued; read_interval_ms is how long a read that asked
// for more waits for each further byte.
struct SerialTimeouts {
  uint32_t read_interval_ms = 0;
  uint32_t read_total_multiplier_ms = 0;
  uint32_t read_total_constant_ms = 0;
  uint32_t write_total_multiplier_ms = 0;
  uint32_t write_total_constant_ms = 0;
};

// Device path of port number N (see above); empty when N names no device.
std::string ComPortDevicePath(int32_t number);

class SerialPort {
 public:
  // Opens the device exclusively (a second open of the same device fails,
  // also within one process) without making it the controlling terminal.
  // Null when it does not exist, is no terminal, or is held already.
  static std::unique_ptr<SerialPort> Open(const std::string& device_path);

  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Applies line settings; false when the driver refuses them or the device
  // has gone. The modem lines are set best effort (a pseudo-terminal has
  // none).
  bool SetState(const SerialSettings& settings);
  void SetTimeouts(const SerialTimeouts& timeouts);

  // Drops whatever waits in the input and output queues.
  bool PurgeInput();
  bool PurgeOutput();

  // Number of received bytes waiting to be read; false when it cannot be
  // read.
  bool QueuedInput(uint32_t* count);

  // Reads up to `size` bytes; returns the count read (0 on failure).
  size_t Read(void* buffer, size_t size);
  // Writes without waiting for the line; returns the count written.
  size_t Write(const void* data, size_t size);

 private:
  explicit SerialPort(int fd) : fd_(fd) {}
  int fd_;
  bool exclusive_ = false;  // this handle set the device's exclusive mode
  SerialTimeouts timeouts_;
};

}  // namespace platform

#endif  // PLATFORM_SERIAL_PORT_H_
