// A temporary directory of one test, removed with everything in it.
#ifndef TESTS_UNIT_DIO_TEST_DIR_H_
#define TESTS_UNIT_DIO_TEST_DIR_H_

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace dio_test {

class TestDir {
 public:
  TestDir() {
    // mkdtemp replaces the six X characters in place, which is why the template is a modifiable
    // string.
    std::string templ = (std::filesystem::temp_directory_path() / "dio_test.XXXXXX").string();
    if (!mkdtemp(templ.data()))
      throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~TestDir() {
    // The error is caught in an error_code so that a failed removal does not throw from the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Not copyable, so only one object removes the directory.
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace dio_test

#endif  // TESTS_UNIT_DIO_TEST_DIR_H_
