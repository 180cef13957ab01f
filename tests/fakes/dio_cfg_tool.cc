// dio_cfg_tool OUTPUT [DESCRIPTION]: writes a DIO.cfg device file from a
// description (dio_cfg_writer.h) read from the file DESCRIPTION or stdin.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "dio_cfg_writer.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: dio_cfg_tool OUTPUT [DESCRIPTION]\n";
    return 2;
  }
  std::ifstream file;
  if (argc == 3) {
    file.open(argv[2]);
    if (!file) {
      std::cerr << "cannot read " << argv[2] << "\n";
      return 1;
    }
  }
  std::istream& in = argc == 3 ? static_cast<std::istream&>(file) : std::cin;
  const std::string description((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  try {
    dio_test::WriteDioCfg(argv[1], description);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
