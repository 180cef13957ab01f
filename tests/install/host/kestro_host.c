/* A host built against an installed prefix: loads the device file beside
 * itself, of which there is none, and closes again. */
#include <stdio.h>

#include <kestro/dio.h>

int main(void) {
  uint8_t table[512];
  const int32_t devices = _DIO_Init(table);
  const int32_t closed = _DIO_Close();
  printf("init %d close %d\n", (int)devices, (int)closed);
  return 0;
}
