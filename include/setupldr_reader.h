/* setupldr_reader: what a setup program of your own needs to read its
 * installer, the way SetupLdr.exe reads it.
 *
 * SetupLdr.exe starts the setup program with the hand-over line
 *     <program> /SL <installer> <setup data offset> <secondary data offset> <tail>
 * where <tail> is the installer's own command line after its name. The
 * setup data are the identifier "v111-32" 0x1A, then checksummed blocks up
 * to the installer's 40-byte offset table: the header record first (six
 * counted strings and 62 fixed bytes), then whatever the author packed
 * (sfxtool pack --block FILE, one block each, in order).
 *
 * Every block is checked before its data are handed out: its header's
 * Adler-32, its sizes, and the Adler-32 of its data. Nothing is read or
 * written outside a buffer whatever the installer holds.
 *
 * Link with SetupLdr::reader (find_package(SetupLdr)). Not thread-safe per
 * reader; separate readers may be used from separate threads. */
#ifndef SETUPLDR_READER_H
#define SETUPLDR_READER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum setupldr_status {
  SETUPLDR_OK = 0,
  SETUPLDR_END = 1,      /* no further block: the setup data end here */
  SETUPLDR_DAMAGED = 2,  /* a table, identifier, checksum or size does not hold */
  SETUPLDR_IO_ERROR = 3, /* the installer cannot be opened or read */
  SETUPLDR_NO_MEMORY = 4,
  SETUPLDR_BAD_ARGUMENT = 5, /* a null pointer, an index out of range, or no hand-over line */
  SETUPLDR_UNSUPPORTED = 6   /* a folder's data blocks coded with LZMA2: not decoded here */
} setupldr_status;

/* A short English text for a status; never null. */
const char *setupldr_status_text(setupldr_status status);

/* The hand-over line, read from the whole command line as wide text
 * (UTF-16: GetCommandLineW()). The strings are zero-terminated copies. */
typedef struct setupldr_handover {
  uint16_t *installer; /* the installer's path, without quotes */
  int32_t setup_data_offset;
  int32_t secondary_data_offset;
  uint16_t *tail; /* the installer's own parameters, unchanged; may be empty */
} setupldr_handover;

/* Fills *out, or returns SETUPLDR_BAD_ARGUMENT when the line is no
 * hand-over line. Free it with setupldr_handover_free. */
setupldr_status setupldr_parse_handover(const uint16_t *command_line, setupldr_handover *out);
void setupldr_handover_free(setupldr_handover *handover);

typedef struct setupldr_reader setupldr_reader;

/* Opens the installer at `path` (UTF-8 on Linux, the ANSI code page on
 * Windows; on Windows pass the short form of a path that code page cannot
 * hold), checks its offset table and setup-data identifier as the loader
 * does, and reads the header block. `setup_data_offset` is the hand-over
 * line's, which must be the table's; -1 takes the table's.
 *
 * On Windows the installer is opened for reading with read sharing only,
 * as the loader holds it: until setupldr_close nobody can open it for
 * writing, and while another process holds it open for writing the open
 * fails (SETUPLDR_IO_ERROR). Linux has no such sharing. */
setupldr_status setupldr_open(const char *path, int32_t setup_data_offset, setupldr_reader **out);

/* The header record's string `index` (0 to 5; 0 is the title): its
 * Windows-1252 bytes and their count, zero-terminated. Valid until the
 * reader is closed. */
setupldr_status setupldr_header_string(const setupldr_reader *reader, int index, const char **text,
                                       size_t *length);

/* The header record's 62 fixed bytes (missing bytes read as 0). */
const uint8_t *setupldr_header_fixed(const setupldr_reader *reader);

/* The next block after the header block, checked: its data and size.
 * The data stay valid until the next call or setupldr_close. Returns
 * SETUPLDR_END when the blocks end at the offset table. After a failure,
 * every further call returns the same failure.
 *
 * This reader decodes zlib blocks (deflated or stored) only. In a folder
 * installer whose manifest (the first further block, handed out as usual)
 * says that its data blocks are LZMA2 (sfxtool pack --folder's default),
 * the call after the manifest returns SETUPLDR_UNSUPPORTED; such an
 * installer is read by SetupFolder.exe, or made readable here with
 * sfxtool pack --compression zlib. */
setupldr_status setupldr_next_block(setupldr_reader *reader, const uint8_t **data, size_t *size);

/* Closes the installer and frees everything; null is allowed. */
void setupldr_close(setupldr_reader *reader);

#ifdef __cplusplus
}
#endif

#endif
