/* tambrix-csv-baseline FILE [SEPARATOR]
 *
 * The least it can cost to parse FILE as CSV with libcsv: read in chunks of
 * the size tambrix-dir-csv reads, fed to csv_parse with the options import
 * uses, SEPARATOR (one byte, a comma by default) between the fields, and
 * callbacks that do nothing. bench/csv-run times tambrix-dir-csv's
 * import of the same bytes against it. Exits 1 if the file cannot be read;
 * a parse error ends the parse there, as it would not for import, so the
 * inputs it is timed on parse cleanly. */
#include <csv.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

enum { kChunk = 64 * 1024 };

static void on_field(void* bytes, size_t length, void* data) {
  (void)bytes;
  (void)length;
  (void)data;
}

static void on_row(int end, void* data) {
  (void)end;
  (void)data;
}

static int no_space(unsigned char c) {
  (void)c;
  return 0;
}

int main(int argc, char** argv) {
  static char chunk[kChunk];
  struct csv_parser parser;
  int file =
      argc == 2 || (argc == 3 && argv[2][0] != '\0' && argv[2][1] == '\0') ? open(argv[1], O_RDONLY | O_CLOEXEC) : -1;
  if (file < 0 || csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0) return 1;
  csv_set_space_func(&parser, no_space);
  if (argc == 3) csv_set_delim(&parser, (unsigned char)argv[2][0]);
  for (ssize_t got; (got = read(file, chunk, sizeof chunk)) != 0;) {
    if (got < 0) return 1;
    if (csv_parse(&parser, chunk, (size_t)got, on_field, on_row, NULL) != (size_t)got) break;
  }
  csv_fini(&parser, on_field, on_row, NULL);
  csv_free(&parser);
  close(file);
  return 0;
}
