/* A host built against an installed prefix: decodes an H.264 file through
 * the front library in stream mode and prints the picture size and the
 * number of pictures. */
#include <stdio.h>
#include <stdlib.h>

#include <qellumo2/decoder_api.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: decode_host FILE.h264\n");
    return 2;
  }
  FILE* file = fopen(argv[1], "rb");
  if (!file)
    return 2;
  static uint8_t stream[1 << 20];
  const size_t size = fread(stream, 1, sizeof(stream), file);
  fclose(file);

  QL2Decoder decoder = GetDecoder(DEC_TYPE_H264);
  if (!decoder) {
    fprintf(stderr, "no decoder\n");
    return 1;
  }
  int32_t status = SetBytes(decoder, stream, (uint32_t)size, 0, 1, 0);
  int32_t width = 0, height = 0, format = 0;
  if (status == DEC_OK)
    status = GetFrameInfo(decoder, &width, &height, &format);
  int pictures = 0;
  uint8_t* picture = NULL;
  if (status == DEC_OK) {
    /* YUY2: rows of 4 * ceil(w / 2) bytes at a pitch raised to a multiple of 8. */
    const size_t pitch = ((4 * (((size_t)width + 1) / 2)) + 7) / 8 * 8;
    const size_t picture_size = pitch * (size_t)height;
    picture = malloc(picture_size);
    while (picture && GetFrame(decoder, picture, (uint32_t)picture_size) == DEC_OK)
      ++pictures;
  }
  free(picture);
  ReleaseDecoder(decoder);
  printf("status %d size %d x %d pictures %d\n", (int)status, (int)width, (int)height, pictures);
  return status == DEC_OK && pictures > 0 ? 0 : 1;
}
