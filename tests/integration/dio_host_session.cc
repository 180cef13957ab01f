/*
 * Spawns the test host from a private temporary directory that holds its own copy of the host
 * binary, an optional Configs/DIO.cfg and a ports folder, then drives it over two pipes with one
 * text line per call. The constructor lays out the files. Start launches the process, and Call
 * also runs it on first use. Call writes a line, reads one answer line and splits it into the
 * words that Result, ReadIn, ReadOut, WriteOut and State parse. Quit sends "quit", closes both
 * pipes and reaps the child, and the destructor runs it before deleting the directory.
 */
#include "dio_host_session.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "dio_cfg_writer.h"

extern char** environ;

namespace dio_test {

namespace fs = std::filesystem;

DioHostSession::DioHostSession(const std::string& description) {
  // mkdtemp rewrites the six X characters in place, which is why the buffer of a mutable string is
  // passed and then kept as dir_.
  std::string templ = (fs::temp_directory_path() / "dio_host.XXXXXX").string();
  if (!mkdtemp(templ.data()))
    throw std::runtime_error("mkdtemp failed");
  dir_ = templ;
  fs::create_directories(dir_ + "/Configs");
  fs::create_directories(ports_dir());
  // The host runs from this copy, so it sits beside the Configs and ports folders of its own
  // session.
  fs::copy_file(DIO_HOST_PATH, dir_ + "/dio_host");
  if (!description.empty())
    WriteDioCfg(config_path(), description);
}

int DioHostSession::Quit() {
  // Each handle is nulled and pid_ reset once used, so a second Quit, such as the one in the
  // destructor after a test's own Quit, does nothing and returns -1.
  if (to_host_) {
    std::fputs("quit\n", to_host_);
    std::fclose(to_host_);
    to_host_ = nullptr;
  }
  if (from_host_) {
    std::fclose(from_host_);
    from_host_ = nullptr;
  }
  int status = -1;
  if (pid_ > 0) {
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  return status;
}

DioHostSession::~DioHostSession() {
  Quit();
  std::error_code ignored;
  // Errors go to an ignored error_code so the destructor never throws; owner permissions come back
  // first so remove_all can enter and delete everything.
  fs::permissions(config_path(), fs::perms::owner_all, ignored);
  fs::remove_all(dir_, ignored);
}

void DioHostSession::Start() {
  // A host that died shows as a failed call, not as a killed test.
  signal(SIGPIPE, SIG_IGN);
  // in carries the test's lines to the host's stdin and out carries its stdout back; O_CLOEXEC
  // keeps these descriptors out of the child except where dup2 places copies on 0 and 1.
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);

  std::vector<std::string> args;
  // When an emulator is configured it becomes argv[0] and the host path its first argument;
  // posix_spawn does no PATH search, so it must be a path.
  const std::string emulator = DIO_HOST_EMULATOR;
  if (!emulator.empty())
    args.push_back(emulator);
  args.push_back(dir_ + "/dio_host");
  // The two variables are put first and inherited copies are filtered out below, so the host sees
  // exactly one value of each.
  std::vector<std::string> env = {std::string("LD_LIBRARY_PATH=") + KESTRO_LIBRARY_DIR,
                                  "KESTRO_COM_DIR=" + ports_dir()};
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("LD_LIBRARY_PATH=", 0) != 0 && entry.rfind("KESTRO_COM_DIR=", 0) != 0)
      env.push_back(entry);
  }
  std::vector<char*> argv, envp;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends so that reading from_host_ reaches EOF once the host exits,
  // instead of waiting forever.
  close(in[0]);
  close(out[1]);
  if (rc != 0)
    throw std::runtime_error("cannot start the test host");
  to_host_ = fdopen(in[1], "w");
  from_host_ = fdopen(out[0], "r");
}

std::vector<std::string> DioHostSession::Call(const std::string& line) {
  if (!to_host_)
    Start();
  std::fputs((line + "\n").c_str(), to_host_);
  // Without the flush the line could sit in the stdio buffer while the read below waits for an
  // answer.
  std::fflush(to_host_);
  std::string answer;
  int c;
  while ((c = std::fgetc(from_host_)) != EOF && c != '\n')
    answer += static_cast<char>(c);
  // EOF before a newline means the host ended mid-call; a partial answer is discarded with the
  // throw.
  if (c == EOF)
    throw std::runtime_error("the test host ended during: " + line);
  std::istringstream words(answer);
  std::vector<std::string> out;
  std::string word;
  while (words >> word)
    out.push_back(word);
  // A blank answer or a first word of "?" means the host refused the line; every returned vector
  // therefore has at least one word.
  if (out.empty() || out[0] == "?")
    throw std::runtime_error("the test host did not understand: " + line);
  return out;
}

int32_t DioHostSession::Result(const std::string& line) {
  return std::stoi(Call(line).at(0));
}

DioHostSession::Point DioHostSession::ReadIn(int32_t number) {
  const auto w = Call("readin " + std::to_string(number));
  // The answer's words are result, state and value, in Point's field order; missing words throw
  // from at().
  return {std::stoi(w.at(0)), std::stoi(w.at(1)), std::stoi(w.at(2))};
}

DioHostSession::Point DioHostSession::ReadOut(int32_t number) {
  const auto w = Call("readout " + std::to_string(number));
  return {std::stoi(w.at(0)), std::stoi(w.at(1)), std::stoi(w.at(2))};
}

int32_t DioHostSession::WriteOut(int32_t number, int value) {
  return Result("writeout " + std::to_string(number) + " " + std::to_string(value));
}

int32_t DioHostSession::State(int32_t record) {
  const auto w = Call("state " + std::to_string(record));
  // A first word of 1 means the record was accepted, and the second word is then its state.
  if (std::stoi(w.at(0)) != 1)
    throw std::runtime_error("_DIO_State refused record " + std::to_string(record));
  return std::stoi(w.at(1));
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  // Digits are taken in pairs, so an odd trailing digit is dropped: "0aFf1" gives {0x0a, 0xff}; a
  // non-hex pair throws from stoi.
  for (size_t k = 0; k + 1 < hex.size(); k += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(k, 2), nullptr, 16)));
  return out;
}

}  // namespace dio_test
