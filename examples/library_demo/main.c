/* The C++ demo's work through the C interface: a program image (".47P") gives its text image
 * on standard output; a text image or document gives its program images, written under the
 * names the command line would write them. Diagnostics go to standard error. */
#include <motravex/motravex.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void print_diagnostic(const motravex_diagnostic* d, void* user) {
  (void)user;
  fprintf(stderr, "%s\n", d->text);
}

/* Whether the extension of the path's last component begins with "47P", in either case. */
static int is_image_name(const char* path) {
  const char* last = strrchr(path, '/');
  const char* dot = strchr(last ? last + 1 : path, '.');
  if (dot == NULL) return 0;
  return (dot[1] == '4') && (dot[2] == '7') && (dot[3] == 'P' || dot[3] == 'p');
}

static unsigned char* read_all(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  unsigned char* data = NULL;
  size_t used = 0, capacity = 0, n;
  if (f == NULL) return NULL;
  do {
    if (used == capacity) {
      unsigned char* grown = realloc(data, capacity = capacity * 2 + 4096);
      if (grown == NULL) {
        free(data);
        fclose(f);
        return NULL;
      }
      data = grown;
    }
    n = fread(data + used, 1, capacity - used, f);
    used += n;
  } while (n != 0);
  fclose(f);
  *size = used;
  return data;
}

int main(int argc, char** argv) {
  size_t size = 0, count = 0, i;
  unsigned char* bytes;
  motravex_status status;
  int code = 0;
  if (argc != 2) {
    fputs("usage: library_demo_c FILE.47P|FILE.AS7|FILE.UUE\n", stderr);
    return 2;
  }
  bytes = read_all(argv[1], &size);
  if (bytes == NULL) {
    fprintf(stderr, "library_demo_c: %s: cannot be read\n", argv[1]);
    return 2;
  }
  if (is_image_name(argv[1])) {
    motravex_buffer text;
    status = motravex_image_to_text(bytes, size, argv[1], &text, print_diagnostic, NULL);
    if (status == MOTRAVEX_OK)
      fwrite(text.data, 1, text.size, stdout);
    else
      code = 1;
    motravex_free_buffer(&text);
  } else {
    motravex_image* images = NULL;
    status =
        motravex_document_to_images(bytes, size, argv[1], &images, &count, print_diagnostic, NULL);
    for (i = 0; i < count && code == 0; ++i) {
      FILE* out = fopen(images[i].name, "wb");
      if (out == NULL || fwrite(images[i].data, 1, images[i].size, out) != images[i].size) {
        fprintf(stderr, "library_demo_c: %s: cannot be written\n", images[i].name);
        code = 2;
      }
      if (out != NULL && fclose(out) != 0) code = 2;
    }
    if (code == 0 && status != MOTRAVEX_OK) code = 1;
    motravex_free_images(images, count);
  }
  free(bytes);
  return code;
}
