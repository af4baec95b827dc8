// The C interface over the C++ one: the same calls, their results copied into memory the
// caller frees through the library, and no exception let through.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>

#include "motravex/motravex.h"
#include "motravex/motravex.hpp"

namespace {

using motravex::Message;
using motravex::Status;

// Status values without a match in the switch end at the last return as failures, so they never
// pass for success. MOTRAVEX_BAD_ARGUMENT does not come from here: the entry points return it
// themselves before any conversion runs.
motravex_status c_status(Status status) {
  switch (status) {
    case Status::Ok:
      return MOTRAVEX_OK;
    case Status::Invalid:
      return MOTRAVEX_INVALID;
    case Status::Failed:
      return MOTRAVEX_FAILED;
    case Status::OutOfMemory:
      return MOTRAVEX_OUT_OF_MEMORY;
  }
  return MOTRAVEX_FAILED;
}

// A kind without a case of its own still reaches the caller, as a warning.
motravex_diagnostic_kind c_kind(motravex::MessageKind kind) {
  switch (kind) {
    case motravex::MessageKind::Warning:
      return MOTRAVEX_DIAG_WARNING;
    case motravex::MessageKind::UnknownEscape:
      return MOTRAVEX_DIAG_UNKNOWN_ESCAPE;
    case motravex::MessageKind::InvalidImage:
      return MOTRAVEX_DIAG_INVALID_IMAGE;
  }
  return MOTRAVEX_DIAG_WARNING;
}

// Calls fn once per record, in order, on the caller's thread. The strings are borrowed from the
// result being converted, so a callback that wants to keep one must copy it before returning. A
// null fn drops the records and leaves the returned status as it is.
void deliver(const std::vector<Message>& diagnostics, motravex_diagnostic_fn fn, void* user) {
  if (fn == nullptr) return;
  for (const Message& d : diagnostics) {
    const motravex_diagnostic c = {.kind = c_kind(d.kind),
                                   .file = d.file.c_str(),
                                   .line = d.line,
                                   .offset = d.offset,
                                   .text = d.text.c_str(),
                                   .message = d.message.c_str()};
    fn(&c, user);
  }
}

// With size 0 the pointer is ignored, so a null one gives an empty span.
std::span<const std::uint8_t> input(const uint8_t* data, size_t size) {
  return size == 0 ? std::span<const std::uint8_t>() : std::span(data, size);
}

// A buffer the caller frees with std::free through the library; never null, so an empty
// result is told from a failed copy.
template <typename T>
T* copy_bytes(const T* data, std::size_t size, std::size_t extra) {
  // malloc may return null for 0 bytes, which would look like a failed copy. An empty text without
  // a terminator (0 + 0) therefore still asks for one element.
  T* out = static_cast<T*>(std::malloc(std::max<std::size_t>(size + extra, 1) * sizeof(T)));
  if (out == nullptr) return nullptr;
  // An empty vector may have a null data(), and memcpy must not be given null even for 0 bytes.
  if (size != 0) std::memcpy(out, data, size * sizeof(T));
  if (extra != 0) std::memset(out + size, 0, extra * sizeof(T));
  return out;
}

// The extra element is the terminating zero: "AB" becomes the three bytes 41 42 00, and an empty
// string a single zero byte.
char* copy_string(const std::string& s) { return copy_bytes(s.data(), s.size(), 1); }

// Every pointer argument the call needs is there; a file name may be given as null for "".
bool bad_input(const uint8_t* data, size_t size) { return data == nullptr && size != 0; }

}  // namespace

extern "C" {

const char* motravex_version(void) { return MOTRAVEX_VERSION_STRING; }

// An int, not the enumeration: a caller may pass any value it holds, and a value outside the
// enumeration is no undefined behaviour here.
const char* motravex_status_name(int status) {
  // The names are string literals: they stay valid for the whole run and must not be freed.
  switch (status) {
    case MOTRAVEX_OK:
      return "ok";
    case MOTRAVEX_INVALID:
      return "invalid";
    case MOTRAVEX_FAILED:
      return "failed";
    case MOTRAVEX_OUT_OF_MEMORY:
      return "out of memory";
    case MOTRAVEX_BAD_ARGUMENT:
      return "bad argument";
  }
  return "unknown";
}

// The buffer is emptied before the input is checked, so every failure except a null text leaves
// {nullptr, 0}, which motravex_free_buffer accepts. What the buffer held before is overwritten and
// not freed.
motravex_status motravex_image_to_text(const uint8_t* image, size_t size, const char* file_name,
                                       motravex_buffer* text, motravex_diagnostic_fn on_diagnostic,
                                       void* user) {
  if (text == nullptr) return MOTRAVEX_BAD_ARGUMENT;
  *text = {nullptr, 0};
  if (bad_input(image, size)) return MOTRAVEX_BAD_ARGUMENT;
  try {
    const motravex::TextImage r =
        motravex::image_to_text(input(image, size), file_name ? file_name : "");
    // Delivered ahead of the status check, so the caller also gets the records of a conversion
    // that failed.
    deliver(r.diagnostics, on_diagnostic, user);
    if (r.status != Status::Ok) return c_status(r.status);
    // No terminator is added: the caller has to go by text->size. The size is set only once the
    // copy exists, so a failed one leaves it at 0.
    text->data = copy_bytes(reinterpret_cast<const uint8_t*>(r.text.data()), r.text.size(), 0);
    if (text->data == nullptr) return MOTRAVEX_OUT_OF_MEMORY;
    text->size = r.text.size();
    return MOTRAVEX_OK;
  } catch (...) {
    return MOTRAVEX_OUT_OF_MEMORY;
  }
}

motravex_status motravex_document_to_images(const uint8_t* document, size_t size,
                                            const char* file_name, motravex_image** images,
                                            size_t* count, motravex_diagnostic_fn on_diagnostic,
                                            void* user) {
  if (images == nullptr || count == nullptr) return MOTRAVEX_BAD_ARGUMENT;
  *images = nullptr;
  *count = 0;
  if (bad_input(document, size)) return MOTRAVEX_BAD_ARGUMENT;
  try {
    const motravex::Images r =
        motravex::document_to_images(input(document, size), file_name ? file_name : "");
    deliver(r.diagnostics, on_diagnostic, user);
    // The spare element keeps the request above zero, so a document without images gives a
    // non-null array with a count of 0, which still has to be freed. The zero fill matters too:
    // name and data are null until their copies are made.
    auto* out =
        static_cast<motravex_image*>(std::calloc(r.images.size() + 1, sizeof(motravex_image)));
    if (out == nullptr) return MOTRAVEX_OUT_OF_MEMORY;
    for (std::size_t i = 0; i < r.images.size(); ++i) {
      out[i].name = copy_string(r.images[i].name);
      out[i].data = copy_bytes(r.images[i].bytes.data(), r.images[i].bytes.size(), 0);
      out[i].size = r.images[i].bytes.size();
      if (out[i].name == nullptr || out[i].data == nullptr) {
        // Frees i + 1 elements because the current one may hold one good copy beside the null. If
        // the third image fails (i = 2), three elements are released. The caller's outputs are set
        // only after the loop, so here they are still null and 0.
        motravex_free_images(out, i + 1);
        return MOTRAVEX_OUT_OF_MEMORY;
      }
    }
    *images = out;
    *count = r.images.size();
    // The array is already handed over at this point, whatever the status. A caller must free it
    // even when the result is not MOTRAVEX_OK.
    return c_status(r.status);
  } catch (...) {
    return MOTRAVEX_OUT_OF_MEMORY;
  }
}

// Follows the same steps as motravex_document_to_images, but hands out a description of each block
// instead of image bytes. The array is owned by the caller and goes back through
// motravex_free_blocks with the count given here.
motravex_status motravex_list_document(const uint8_t* document, size_t size, const char* file_name,
                                       motravex_block** blocks, size_t* count,
                                       motravex_diagnostic_fn on_diagnostic, void* user) {
  if (blocks == nullptr || count == nullptr) return MOTRAVEX_BAD_ARGUMENT;
  *blocks = nullptr;
  *count = 0;
  if (bad_input(document, size)) return MOTRAVEX_BAD_ARGUMENT;
  try {
    const motravex::Listing r =
        motravex::list_document(input(document, size), file_name ? file_name : "");
    deliver(r.diagnostics, on_diagnostic, user);
    auto* out =
        static_cast<motravex_block*>(std::calloc(r.blocks.size() + 1, sizeof(motravex_block)));
    if (out == nullptr) return MOTRAVEX_OUT_OF_MEMORY;
    for (std::size_t i = 0; i < r.blocks.size(); ++i) {
      const motravex::Block& b = r.blocks[i];
      out[i].first_line = b.first_line;
      out[i].name = copy_string(b.name);
      out[i].file = copy_string(b.file);
      out[i].image_size = b.image_size;
      out[i].program_size = b.program_size;
      // Both copies are tried before the test, and an empty name is a non-null copy, so null here
      // can only mean that memory ran out.
      if (out[i].name == nullptr || out[i].file == nullptr) {
        motravex_free_blocks(out, i + 1);
        return MOTRAVEX_OUT_OF_MEMORY;
      }
    }
    *blocks = out;
    *count = r.blocks.size();
    return c_status(r.status);
  } catch (...) {
    return MOTRAVEX_OUT_OF_MEMORY;
  }
}

motravex_status motravex_inspect_image(const uint8_t* image, size_t size, const char* file_name,
                                       motravex_image_info* info,
                                       motravex_diagnostic_fn on_diagnostic, void* user) {
  if (info == nullptr) return MOTRAVEX_BAD_ARGUMENT;
  *info = {};
  if (bad_input(image, size)) return MOTRAVEX_BAD_ARGUMENT;
  try {
    const motravex::ImageInfo r =
        motravex::inspect_image(input(image, size), file_name ? file_name : "");
    deliver(r.diagnostics, on_diagnostic, user);
    // MOTRAVEX_OK only says that the inspection was carried out. Whether the image is valid is
    // told by info->valid, with the reason beside it.
    if (r.status != Status::Ok) return c_status(r.status);
    info->valid = r.valid ? 1 : 0;
    info->reason = copy_string(r.reason);
    info->name = copy_string(r.name);
    info->comment = copy_string(r.comment);
    info->image_size = r.image_size;
    info->program_size = r.program_size;
    // One test covers the three copies, since freeing the null ones does nothing. The cleanup also
    // zeroes info, so the sizes set above do not outlive the failure.
    if (info->reason == nullptr || info->name == nullptr || info->comment == nullptr) {
      motravex_free_image_info(info);
      return MOTRAVEX_OUT_OF_MEMORY;
    }
    return MOTRAVEX_OK;
  } catch (...) {
    return MOTRAVEX_OUT_OF_MEMORY;
  }
}

// Has no output to fill or free: the answer is the status, and the details go to the callback.
motravex_status motravex_check_image(const uint8_t* image, size_t size, const char* file_name,
                                     motravex_diagnostic_fn on_diagnostic, void* user) {
  if (bad_input(image, size)) return MOTRAVEX_BAD_ARGUMENT;
  try {
    const motravex::Check r = motravex::check_image(input(image, size), file_name ? file_name : "");
    deliver(r.diagnostics, on_diagnostic, user);
    return c_status(r.status);
  } catch (...) {
    return MOTRAVEX_OUT_OF_MEMORY;
  }
}

// Emptying the buffer makes a second call on it harmless. The structure itself stays the caller's.
void motravex_free_buffer(motravex_buffer* buffer) {
  if (buffer == nullptr) return;
  std::free(buffer->data);
  *buffer = {nullptr, 0};
}

// count must be the one returned with the array: a smaller one leaks copies, a larger one reads
// past the end. The caller's own pointer is not cleared, so the array may be passed here only
// once.
void motravex_free_images(motravex_image* images, size_t count) {
  if (images == nullptr) return;
  for (size_t i = 0; i < count; ++i) {
    std::free(images[i].name);
    std::free(images[i].data);
  }
  std::free(images);
}

void motravex_free_blocks(motravex_block* blocks, size_t count) {
  if (blocks == nullptr) return;
  for (size_t i = 0; i < count; ++i) {
    std::free(blocks[i].name);
    std::free(blocks[i].file);
  }
  std::free(blocks);
}

// Releases the three strings but not the structure, which the caller provided. Zeroing it allows
// the call to be repeated.
void motravex_free_image_info(motravex_image_info* info) {
  if (info == nullptr) return;
  std::free(info->reason);
  std::free(info->name);
  std::free(info->comment);
  *info = {};
}

}  // extern "C"
