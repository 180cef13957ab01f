/*
 * Drives a serial port through a POSIX tty. Open takes the device for this process alone, SetState
 * programs raw-mode line settings and modem lines, and Read and Write move bytes over the
 * non-blocking descriptor, with reads paced by the stored interval time-out. SpeedOf and SizeFlag
 * turn settings into termios constants and return B0 or 0 for anything unsupported, which SetState
 * rejects. The port owns the descriptor and, when it got it, the exclusive tty mode; the
 * destructor gives up both.
 */
#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/fd_io.h"

namespace platform {

namespace {

// Only these eight rates are accepted. Any other value, including 0, maps to B0, which SetState
// takes as a rejection.
speed_t SpeedOf(uint32_t baud_rate) {
  switch (baud_rate) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return B0;
  }
}

tcflag_t SizeFlag(uint8_t byte_size) {
  switch (byte_size) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    case 8:
      return CS8;
    default:
      return 0;
  }
}

}  // namespace

std::string ComPortDevicePath(int32_t number) {
  // With the environment override set and non-empty, any number, even 0 or a negative one, maps to
  // <dir>/com<number>. Otherwise COM1 becomes /dev/ttyS0, and numbers below 1 give an empty path.
  const char* dir = std::getenv("KESTRO_COM_DIR");
  if (dir && *dir)
    return std::string(dir) + "/com" + std::to_string(number);
  if (number < 1)
    return std::string();
  return "/dev/ttyS" + std::to_string(number - 1);
}

std::unique_ptr<SerialPort> SerialPort::Open(const std::string& device_path) {
  if (device_path.empty())
    return nullptr;
  // O_NONBLOCK keeps open from waiting on the modem lines and makes reads return EAGAIN instead of
  // blocking. O_NOCTTY keeps the device from becoming the controlling terminal.
  const int fd = open(device_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return nullptr;
  std::unique_ptr<SerialPort> port(new SerialPort(fd));
  // TIOCEXCL keeps other programs out but not a privileged one nor this
  // process; the lock refuses every second open of ours.
  if (!isatty(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0)
    return nullptr;
  // Failing to get exclusive mode does not fail the open; exclusive_ records whether the
  // destructor must clear it.
  port->exclusive_ = ioctl(fd, TIOCEXCL) == 0;
  return port;
}

SerialPort::~SerialPort() {
  // The exclusive mode belongs to this handle; the device stays open for
  // anyone else who holds it and must be reopenable after us.
  if (exclusive_)
    ioctl(fd_, TIOCNXCL);
  close(fd_);
}

bool SerialPort::SetState(const SerialSettings& settings) {
  const speed_t speed = SpeedOf(settings.baud_rate);
  const tcflag_t size = SizeFlag(settings.byte_size);
  if (speed == B0 || size == 0)
    return false;
  termios tio;
  if (tcgetattr(fd_, &tio) != 0)
    return false;
  // The settings are validated first, then built on the current termios. cfmakeraw turns off line
  // editing and translation, and each flag group set below is cleared first so earlier settings do
  // not linger.
  cfmakeraw(&tio);
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  if (settings.xon_xoff)
    tio.c_iflag |= IXON | IXOFF;
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  // CLOCAL ignores the modem-control lines for reading, and HUPCL drops them on the last close.
  tio.c_cflag |= size | CREAD | CLOCAL | HUPCL;
  if (settings.parity != SerialParity::kNone)
    tio.c_cflag |= PARENB | (settings.parity == SerialParity::kOdd ? PARODD : 0);
  if (settings.stop_bits == SerialStopBits::kTwo)
    tio.c_cflag |= CSTOPB;
  if (settings.cts_flow)
    tio.c_cflag |= CRTSCTS;
  // With VMIN and VTIME at 0, read returns at once with whatever is queued; Read does its waiting
  // with poll instead.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  if (tcsetattr(fd_, TCSANOW, &tio) != 0)
    return false;
  // tcsetattr succeeds when any part was applied; check the parts that matter.
  termios applied;
  if (tcgetattr(fd_, &applied) != 0 || cfgetospeed(&applied) != speed ||
      (applied.c_cflag & CSIZE) != size)
    return false;
  // DTR and RTS are only ever raised here, never lowered, and a failing TIOCMBIS does not fail the
  // call.
  int lines = 0;
  if (settings.dtr_on)
    lines |= TIOCM_DTR;
  if (settings.rts_on)
    lines |= TIOCM_RTS;
  if (lines)
    ioctl(fd_, TIOCMBIS, &lines);
  return true;
}

void SerialPort::SetTimeouts(const SerialTimeouts& timeouts) {
  timeouts_ = timeouts;
}

bool SerialPort::PurgeInput() {
  return tcflush(fd_, TCIFLUSH) == 0;
}

bool SerialPort::PurgeOutput() {
  return tcflush(fd_, TCOFLUSH) == 0;
}

bool SerialPort::QueuedInput(uint32_t* count) {
  int n = 0;
  if (ioctl(fd_, FIONREAD, &n) != 0 || n < 0)
    return false;
  *count = static_cast<uint32_t>(n);
  return true;
}

// Returns when the buffer is full, on end of file or an error, or when no byte arrives within
// read_interval_ms. An interval of 0 returns just what was already queued, possibly nothing.
// Errors show only as a short count.
size_t SerialPort::Read(void* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n =
        RetryOnEintr([&] { return read(fd_, static_cast<char*>(buffer) + done, size - done); });
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
      break;
    // Nothing more yet: wait up to the interval time-out for the next byte.
    if (timeouts_.read_interval_ms == 0)
      break;
    pollfd p = {fd_, POLLIN, 0};
    // The interval restarts after every chunk, so a steady stream keeps the call going. A poll
    // time-out (0) or a poll error ends it.
    if (poll(&p, 1, static_cast<int>(timeouts_.read_interval_ms)) <= 0)
      break;
  }
  return done;
}

size_t SerialPort::Write(const void* data, size_t size) {
  return WriteAll(fd_, data, size);
}

}  // namespace platform
