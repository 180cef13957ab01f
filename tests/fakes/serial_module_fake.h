// A chain of serial I/O modules behind one pseudo-terminal, standing in for
// the devices on a COM port. The library opens the terminal's slave through
// a link "<dir>/com<N>" (KESTRO_COM_DIR=<dir>); the fake works the master.
//
// Each module answers the command byte addressed to it with 0x02 I J 0x03
// built from its nine input levels, or stays silent, or answers badly, as
// the test sets it. The fake records the relay bits each command carried.
#ifndef TESTS_FAKES_SERIAL_MODULE_FAKE_H_
#define TESTS_FAKES_SERIAL_MODULE_FAKE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dio_test {

class SerialModuleChain {
 public:
  enum class Behaviour { kAnswer, kSilent, kBadReply };

  struct Module {
    uint16_t levels = 0;  // bit k: input k (0..8)
    Behaviour behaviour = Behaviour::kAnswer;
    int rele1 = -1;  // relay bits of the last command; -1 before any
    int rele2 = -1;
  };

  // Creates the pseudo-terminal and the link `dir`/com`port`.
  SerialModuleChain(const std::string& dir, int port, int modules);
  ~SerialModuleChain();
  SerialModuleChain(const SerialModuleChain&) = delete;
  SerialModuleChain& operator=(const SerialModuleChain&) = delete;

  Module& module(int m) { return modules_.at(static_cast<size_t>(m)); }

  // The next command byte the library sent, or none within `timeout_ms`.
  std::optional<uint8_t> NextCommand(int timeout_ms = 2000);

  // Reads the next command and acts as its module does. Returns the command
  // byte, or none when nothing came.
  std::optional<uint8_t> Serve();

  // Sends raw bytes, returning once the library's side has them queued.
  void Send(const std::vector<uint8_t>& bytes);

  // Bytes that wait, unread by the library, on its side of the terminal.
  int QueuedForLibrary() const;

  // The device goes away: the master side closes.
  void Vanish();
  // A device appears again behind the same link, on a new terminal.
  void Reappear();

  bool present() const { return master_ >= 0; }

 private:
  void Create();
  void CloseAll();

  std::string link_;
  int master_ = -1;
  int slave_watch_ = -1;  // our own slave descriptor, only to count queued bytes
  std::vector<Module> modules_;
};

// A reply of a module with these nine input levels.
std::vector<uint8_t> ModuleReply(uint16_t levels);

}  // namespace dio_test

#endif  // TESTS_FAKES_SERIAL_MODULE_FAKE_H_
