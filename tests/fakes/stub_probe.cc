// Builds one back-end stub of the kind given as the first argument (the
// optional second is the thread count handed to it), reports what it bound
// and which second-generation answers it gives, then destroys it:
//   "stub loaded=<0|1> generation=<n> backend=<0|1> dectype2=<status> setparser2=<status>"
#include <cstdio>
#include <cstdlib>

#include "front/decoder_stub.h"

int main(int argc, char** argv) {
  if (argc < 2)
    return 2;
  const int32_t kind = std::atoi(argv[1]);
  int32_t threads = 1;
  if (argc > 2)
    threads = std::atoi(argv[2]);
  decoder_stub::DecoderStub stub(kind, argc > 2 ? &threads : nullptr);
  const int32_t dectype2 = stub.GetDecType2();
  const int32_t setparser2 = stub.SetParser2(nullptr);
  std::printf("stub loaded=%d generation=%d backend=%d dectype2=%d setparser2=%d\n",
              stub.loaded() ? 1 : 0, stub.api_generation(), stub.has_backend() ? 1 : 0, dectype2,
              setparser2);
  return 0;
}
