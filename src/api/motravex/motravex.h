/* MOTRAVEX's C interface: converts KV-47 program images and text documents held in memory.
 *
 * Every call takes plain buffers with their lengths and returns a motravex_status; none reads
 * or writes a file, prints, or ends the process. Calls share no state, so different threads
 * may convert at once.
 *
 * Arguments: a file_name of NULL is taken as "" (outputs are then named ".47P", ".AS7"). An
 * input buffer may be NULL only with a size of 0. A NULL result pointer gives
 * MOTRAVEX_BAD_ARGUMENT.
 *
 * Ownership: every buffer and string a call hands back through a result belongs to the caller,
 * who releases it with the matching motravex_free_* function and nothing else (not free()).
 * A result is set empty (NULL, 0) on entry, so on any status it may be handed to its free
 * function. The strings motravex_version() and motravex_status_name() return are the
 * library's, never to be freed.
 *
 * Diagnostics arrive, in the order the conversion met them, through an optional callback
 * (NULL: none); the records and their strings are the library's and live only for the
 * duration of the callback. */
#ifndef MOTRAVEX_MOTRAVEX_H
#define MOTRAVEX_MOTRAVEX_H

#include <stddef.h>
#include <stdint.h>

#include "motravex/export.h"
#include "motravex/version.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum motravex_status {
  MOTRAVEX_OK = 0,            /* converted; a document may still have yielded no image */
  MOTRAVEX_INVALID = 1,       /* the bytes are not a valid program image */
  MOTRAVEX_FAILED = 2,        /* an output could not be produced; diagnostics say why */
  MOTRAVEX_OUT_OF_MEMORY = 3, /* memory ran out */
  MOTRAVEX_BAD_ARGUMENT = 4   /* a null pointer where a buffer or a result was needed */
} motravex_status;

typedef enum motravex_diagnostic_kind {
  MOTRAVEX_DIAG_WARNING = 0,        /* something was dropped or refused; the conversion went on */
  MOTRAVEX_DIAG_UNKNOWN_ESCAPE = 1, /* an escape name that matches no entry */
  MOTRAVEX_DIAG_INVALID_IMAGE = 2   /* why an image is not valid */
} motravex_diagnostic_kind;

typedef struct motravex_diagnostic {
  motravex_diagnostic_kind kind;
  const char* file; /* the file name the caller gave ("" for NULL) */
  int64_t line;     /* the document's line, counted from 1; 0 when there is none */
  int64_t offset;   /* the image's byte offset; -1 when there is none */
  /* The whole line as the command line prints it, without line end: "MOTRAVEX : <file>: line
   * <n>: <message>", and for an unknown escape the console's own wording. */
  const char* text;
  /* The message alone, without the file, the line or a prefix: "invalid program image: ...",
   * and for an unknown escape "Unknown! '<name>'". */
  const char* message;
} motravex_diagnostic;

typedef void (*motravex_diagnostic_fn)(const motravex_diagnostic* diagnostic, void* user);

typedef struct motravex_buffer {
  uint8_t* data;
  size_t size;
} motravex_buffer;

typedef struct motravex_image {
  char* name; /* the file the command line would write, NUL-terminated */
  uint8_t* data;
  size_t size;
} motravex_image;

typedef struct motravex_block {
  int64_t first_line;  /* the line of its start marker, counted from 1 */
  char* name;          /* the block's "\NAME=" value as written; may be empty */
  char* file;          /* the file its image is written to; empty when it yields none */
  size_t image_size;   /* bytes of that image; 0 when none */
  size_t program_size; /* token bytes of its program */
} motravex_block;

typedef struct motravex_image_info {
  int valid;    /* nonzero when the image converts */
  char* reason; /* why not, when not valid; otherwise empty */
  char* name;   /* as the text form writes them; empty when not valid */
  char* comment;
  size_t image_size;   /* bytes of the image as its header declares them */
  size_t program_size; /* token bytes of its program; 0 when not valid */
} motravex_image_info;

/* "1.5.0": the library's version, as MOTRAVEX_VERSION_STRING was when it was built. */
MOTRAVEX_API const char* motravex_version(void);
/* "ok", "invalid", "failed", "out of memory", "bad argument"; "unknown" for any other value,
 * which is why it takes an int: a value held outside the enumeration is named, not undefined. */
MOTRAVEX_API const char* motravex_status_name(int status);

/* A ".47P" image to the bytes of its text image, exactly what the command line writes to the
 * ".AS7" file. file_name is the input's name as the command line would be given it
 * ("dir/PROG.47P"): the text's "\FILE=" line and the diagnostics name it. On anything but
 * MOTRAVEX_OK, *text is left empty. */
MOTRAVEX_API motravex_status motravex_image_to_text(const uint8_t* image, size_t size,
                                                    const char* file_name, motravex_buffer* text,
                                                    motravex_diagnostic_fn on_diagnostic,
                                                    void* user);

/* A ".AS7" or ".UUE" document to the images it yields, in the order the command line writes
 * them (a name may come twice). */
MOTRAVEX_API motravex_status motravex_document_to_images(const uint8_t* document, size_t size,
                                                         const char* file_name,
                                                         motravex_image** images, size_t* count,
                                                         motravex_diagnostic_fn on_diagnostic,
                                                         void* user);

/* The program blocks of a document, without handing back their images. */
MOTRAVEX_API motravex_status motravex_list_document(const uint8_t* document, size_t size,
                                                    const char* file_name, motravex_block** blocks,
                                                    size_t* count,
                                                    motravex_diagnostic_fn on_diagnostic,
                                                    void* user);

/* The fields of an image, valid or not. Returns MOTRAVEX_OK when the fields were read, even
 * when info->valid is 0. */
MOTRAVEX_API motravex_status motravex_inspect_image(const uint8_t* image, size_t size,
                                                    const char* file_name,
                                                    motravex_image_info* info,
                                                    motravex_diagnostic_fn on_diagnostic,
                                                    void* user);

/* Whether an image converts: MOTRAVEX_OK or MOTRAVEX_INVALID, with the reason as a
 * diagnostic. */
MOTRAVEX_API motravex_status motravex_check_image(const uint8_t* image, size_t size,
                                                  const char* file_name,
                                                  motravex_diagnostic_fn on_diagnostic, void* user);

/* Each free function does nothing when given NULL. motravex_free_buffer and
 * motravex_free_image_info release what the record holds and set it empty, so a second call on
 * the same record does nothing. motravex_free_images and motravex_free_blocks release the
 * array itself, with the count the call gave: call each once per array, as free() is called
 * once. */
MOTRAVEX_API void motravex_free_buffer(motravex_buffer* buffer);
MOTRAVEX_API void motravex_free_images(motravex_image* images, size_t count);
MOTRAVEX_API void motravex_free_blocks(motravex_block* blocks, size_t count);
MOTRAVEX_API void motravex_free_image_info(motravex_image_info* info);

#ifdef __cplusplus
}
#endif

#endif
