/* Reads an installer as its setup program would: the header record's title,
 * then every further block with its size.
 *   listblocks INSTALLER            (on its own)
 * A setup program started by the loader takes the installer and the offset
 * from its hand-over line instead: setupldr_parse_handover(GetCommandLineW()). */
#include <stdio.h>

#include "setupldr_reader.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: listblocks INSTALLER\n");
    return 2;
  }
  setupldr_reader *reader;
  setupldr_status status = setupldr_open(argv[1], -1, &reader);
  if (status != SETUPLDR_OK) {
    fprintf(stderr, "%s: %s\n", argv[1], setupldr_status_text(status));
    return 1;
  }
  const char *title;
  size_t length;
  setupldr_header_string(reader, 0, &title, &length);
  printf("title: %s\n", title);
  const uint8_t *data;
  size_t size;
  int n = 0;
  while ((status = setupldr_next_block(reader, &data, &size)) == SETUPLDR_OK)
    printf("block %d: %zu bytes\n", ++n, size);
  setupldr_close(reader);
  if (status != SETUPLDR_END) {
    fprintf(stderr, "%s: %s\n", argv[1], setupldr_status_text(status));
    return 1;
  }
  return 0;
}
