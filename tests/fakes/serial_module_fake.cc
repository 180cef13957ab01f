#include "serial_module_fake.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace dio_test {

std::vector<uint8_t> ModuleReply(uint16_t levels) {
  return {0x02, static_cast<uint8_t>(levels & 0xFF), static_cast<uint8_t>((levels >> 8) & 1), 0x03};
}

SerialModuleChain::SerialModuleChain(const std::string& dir, int port, int modules)
    : link_(dir + "/com" + std::to_string(port)), modules_(static_cast<size_t>(modules)) {
  Create();
}

SerialModuleChain::~SerialModuleChain() {
  CloseAll();
  unlink(link_.c_str());
}

void SerialModuleChain::Create() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
    throw std::runtime_error("no pseudo-terminal");
  char name[128];
  if (ptsname_r(master_, name, sizeof(name)) != 0)
    throw std::runtime_error("no pseudo-terminal name");
  // Held before the library opens the slave, so that its exclusive mode does
  // not keep us out; used only to see how many bytes wait for the library.
  slave_watch_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_watch_ < 0)
    throw std::runtime_error("cannot open the slave");
  // Raw from the start, so that nothing sent before the library configures
  // the line is held back by line editing.
  termios tio;
  tcgetattr(slave_watch_, &tio);
  cfmakeraw(&tio);
  tcsetattr(slave_watch_, TCSANOW, &tio);
  unlink(link_.c_str());
  if (symlink(name, link_.c_str()) != 0)
    throw std::runtime_error("cannot link " + link_);
}

void SerialModuleChain::CloseAll() {
  if (slave_watch_ >= 0)
    close(slave_watch_);
  if (master_ >= 0)
    close(master_);
  slave_watch_ = master_ = -1;
}

void SerialModuleChain::Vanish() {
  // The name goes with the device, so that a terminal that later takes the
  // same number is not mistaken for it.
  CloseAll();
  unlink(link_.c_str());
}

void SerialModuleChain::Reappear() {
  CloseAll();
  Create();
}

std::optional<uint8_t> SerialModuleChain::NextCommand(int timeout_ms) {
  pollfd p = {master_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0 || !(p.revents & POLLIN))
    return std::nullopt;
  uint8_t byte = 0;
  if (read(master_, &byte, 1) != 1)
    return std::nullopt;
  return byte;
}

std::optional<uint8_t> SerialModuleChain::Serve() {
  const std::optional<uint8_t> command = NextCommand();
  if (!command)
    return std::nullopt;
  const int m = (*command >> 2) & 3;
  if (m >= static_cast<int>(modules_.size()))
    return command;
  Module& module = modules_[static_cast<size_t>(m)];
  module.rele1 = *command & 1;
  module.rele2 = (*command >> 1) & 1;
  switch (module.behaviour) {
    case Behaviour::kAnswer:
      Send(ModuleReply(module.levels));
      break;
    case Behaviour::kBadReply:
      Send({0x02, 0xA5, 0x01, 0x04});
      break;
    case Behaviour::kSilent:
      break;
  }
  return command;
}

int SerialModuleChain::QueuedForLibrary() const {
  int queued = 0;
  ioctl(slave_watch_, FIONREAD, &queued);
  return queued;
}

void SerialModuleChain::Send(const std::vector<uint8_t>& bytes) {
  int before = 0;
  ioctl(slave_watch_, FIONREAD, &before);
  if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error("write to the pseudo-terminal failed");
  // The terminal layer hands bytes to the slave side asynchronously.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    int queued = 0;
    ioctl(slave_watch_, FIONREAD, &queued);
    if (queued >= before + static_cast<int>(bytes.size()))
      return;
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("bytes did not reach the slave side");
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace dio_test
