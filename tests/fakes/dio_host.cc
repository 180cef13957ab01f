// dio_host: a small host for the DIO library. It loads libKestro.so by name
// (the dynamic linker's search path) and runs one export per line read from
// stdin, printing the result and the values the export wrote on one line:
//   init                 -> R <512 table bytes in hex>
//   open | close         -> R
//   state REC            -> R STATE
//   getins | getouts     -> R TOTAL BASE
//   readin N             -> R STATE FLAG
//   readout N            -> R STATE VALUE
//   writeout N V         -> R
//   inname N | outname N -> R <128 name bytes in hex>
//   insets N             -> R A B
//   norm N               -> R NORM
//   luts                 -> R <576 input numbers> <128 output numbers>
// Buffers are pre-filled with 0xEE (0xEEEEEEEE) so that untouched values
// show. The library reads Configs/DIO.cfg beside this program.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace {

template <typename T>
T Resolve(void* library, const char* name) {
  void* symbol = dlsym(library, name);
  if (!symbol) {
    std::fprintf(stderr, "missing export %s\n", name);
    std::exit(3);
  }
  return reinterpret_cast<T>(symbol);
}

std::string Hex(const void* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t k = 0; k < size; ++k) {
    out += kDigits[bytes[k] >> 4];
    out += kDigits[bytes[k] & 15];
  }
  return out;
}

}  // namespace

int main() {
  void* library = dlopen("libKestro.so", RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  auto init = Resolve<int32_t (*)(uint8_t*)>(library, "_DIO_Init");
  auto open = Resolve<int32_t (*)()>(library, "_DIO_Open");
  auto close = Resolve<int32_t (*)()>(library, "_DIO_Close");
  auto state = Resolve<int32_t (*)(int32_t, int32_t*)>(library, "_DIO_State");
  auto get_ins = Resolve<int32_t (*)(int32_t*, int32_t*)>(library, "_DIO_GetIns");
  auto get_outs = Resolve<int32_t (*)(int32_t*, int32_t*)>(library, "_DIO_GetOuts");
  auto read_in = Resolve<int32_t (*)(int32_t, uint8_t*, uint8_t*)>(library, "_DIO_ReadIn");
  auto read_out = Resolve<int32_t (*)(int32_t, uint8_t*, uint8_t*)>(library, "_DIO_ReadOut");
  auto write_out = Resolve<int32_t (*)(int32_t, uint8_t)>(library, "_DIO_WriteOut");
  auto in_name = Resolve<int32_t (*)(int32_t, char*)>(library, "_DIO_ReadInName");
  auto out_name = Resolve<int32_t (*)(int32_t, char*)>(library, "_DIO_ReadOutName");
  auto in_sets = Resolve<int32_t (*)(int32_t, int32_t*, int32_t*)>(library, "_DIO_ReadInSets");
  auto norm = Resolve<int32_t (*)(int32_t, uint8_t*)>(library, "_DIO_ReadNorm");
  auto luts = Resolve<int32_t (*)(int32_t*, int32_t*)>(library, "_DIO_ReadLUTs");

  const int32_t kUntouched = static_cast<int32_t>(0xEEEEEEEE);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    int32_t n = 0;
    int v = 0;
    in >> command >> n >> v;
    std::ostringstream out;
    uint8_t b1 = 0xEE, b2 = 0xEE;
    int32_t i1 = kUntouched, i2 = kUntouched;
    if (command == "init") {
      uint8_t table[512];
      std::memset(table, 0xEE, sizeof(table));
      const int32_t r = init(table);
      out << r << ' ' << Hex(table, sizeof(table));
    } else if (command == "open") {
      out << open();
    } else if (command == "close") {
      out << close();
    } else if (command == "state") {
      const int32_t r = state(n, &i1);
      out << r << ' ' << i1;
    } else if (command == "getins" || command == "getouts") {
      const int32_t r = command == "getins" ? get_ins(&i1, &i2) : get_outs(&i1, &i2);
      out << r << ' ' << i1 << ' ' << i2;
    } else if (command == "readin" || command == "readout") {
      const int32_t r = command == "readin" ? read_in(n, &b1, &b2) : read_out(n, &b1, &b2);
      out << r << ' ' << int{b1} << ' ' << int{b2};
    } else if (command == "writeout") {
      out << write_out(n, static_cast<uint8_t>(v));
    } else if (command == "inname" || command == "outname") {
      char name[128];
      std::memset(name, 0xEE, sizeof(name));
      const int32_t r = command == "inname" ? in_name(n, name) : out_name(n, name);
      out << r << ' ' << Hex(name, sizeof(name));
    } else if (command == "insets") {
      const int32_t r = in_sets(n, &i1, &i2);
      out << r << ' ' << i1 << ' ' << i2;
    } else if (command == "norm") {
      const int32_t r = norm(n, &b1);
      out << r << ' ' << int{b1};
    } else if (command == "luts") {
      int32_t ins[576], outs[128];
      const int32_t r = luts(ins, outs);
      out << r;
      for (int32_t x : ins)
        out << ' ' << x;
      for (int32_t x : outs)
        out << ' ' << x;
    } else if (command == "quit") {
      break;
    } else {
      out << "? " << command;
    }
    std::cout << out.str() << std::endl;
  }
  return 0;
}
