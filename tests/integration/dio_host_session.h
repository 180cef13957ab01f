// Runs the test host (dio_host) in a directory of its own, beside a
// Configs/DIO.cfg written from a description, with KESTRO_COM_DIR pointing
// at the directory's ports/ folder, and sends it one export call at a time.
#ifndef TESTS_INTEGRATION_DIO_HOST_SESSION_H_
#define TESTS_INTEGRATION_DIO_HOST_SESSION_H_

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace dio_test {

class DioHostSession {
 public:
  // `description` as for WriteDioCfg; empty means no DIO.cfg at all.
  explicit DioHostSession(const std::string& description);
  ~DioHostSession();
  DioHostSession(const DioHostSession&) = delete;
  DioHostSession& operator=(const DioHostSession&) = delete;

  const std::string& dir() const { return dir_; }
  std::string config_path() const { return dir_ + "/Configs/DIO.cfg"; }
  std::string ports_dir() const { return dir_ + "/ports"; }

  // Starts the host; call after the files and ports are in place.
  void Start();

  // One call: the numbers of the host's answer line (hex fields as text).
  std::vector<std::string> Call(const std::string& line);
  // The result of a call that writes nothing else.
  int32_t Result(const std::string& line);

  struct Point {
    int32_t result;
    int state;
    int value;  // flag for inputs
  };
  Point ReadIn(int32_t number);
  Point ReadOut(int32_t number);
  int32_t WriteOut(int32_t number, int value);
  int32_t State(int32_t record);

  // Ends the host (it returns from main without further calls) and gives
  // its wait status; -1 when it was never started.
  int Quit();

 private:
  std::string dir_;
  pid_t pid_ = -1;
  FILE* to_host_ = nullptr;
  FILE* from_host_ = nullptr;
};

// Bytes of a hex text.
std::vector<uint8_t> FromHex(const std::string& hex);

}  // namespace dio_test

#endif  // TESTS_INTEGRATION_DIO_HOST_SESSION_H_
