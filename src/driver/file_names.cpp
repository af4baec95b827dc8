#include "driver/file_names.h"

#include "platform/files.h"

namespace motravex {

namespace {

struct Candidate {
  std::string_view extension;
  int kind;
};
// Upper case first, as the utility writes its outputs; the lower-case spellings find files
// that came from systems where names are written in lower case.
constexpr Candidate BARE_NAME_CANDIDATES[] = {
    {".47P", KIND_IMAGE}, {".47p", KIND_IMAGE}, {".AS7", KIND_TEXT},
    {".as7", KIND_TEXT},  {".UUE", KIND_TEXT},  {".uue", KIND_TEXT},
};

}  // namespace

bool split_base_name(Workspace& ws, std::string_view arg) {
  const auto dot = extension_dot(arg);
  ws.base_name.assign(arg.substr(0, dot));
  return dot == std::string_view::npos;
}

bool file_exists(Workspace& ws, const std::string& name) {
  if (name.size() > DRIVER_MAX_NAME) return false;
  return ws.files->stat(name).type == platform::FileType::Regular;
}

void resolve_file(Workspace& ws, std::string_view arg) {
  ws.file_kind = KIND_NONE;
  if (split_base_name(ws, arg)) {
    for (const Candidate& c : BARE_NAME_CANDIDATES) {
      ws.cur_file_name = ws.base_name;
      ws.cur_file_name += c.extension;
      if (file_exists(ws, ws.cur_file_name)) {
        ws.file_kind = c.kind;
        return;
      }
    }
    ws.cur_file_name = ws.base_name + ".UUE";
    return;
  }
  ws.cur_file_name = arg;
  // The utility's own wildcard finds names such as "v1.2.47P": see base_name_end.
  const std::size_t end = base_name_end(arg);
  ws.file_kind = kind_of_extension(extension_after(arg, end));
  ws.base_name.assign(arg.substr(0, end));
  if (ws.file_kind != KIND_NONE && !file_exists(ws, ws.cur_file_name)) ws.file_kind = KIND_NONE;
}

std::string folder_named(Workspace& ws, std::string_view arg) {
  const auto is_folder = [&](const std::string& name) {
    return name.size() <= DRIVER_MAX_NAME &&
           ws.files->stat(name).type == platform::FileType::Directory;
  };
  std::string name(arg);
  if (is_folder(name)) return name;
  if (extension_dot(arg) != std::string_view::npos) return {};
  for (const Candidate& c : BARE_NAME_CANDIDATES) {
    name = arg;
    name += c.extension;
    if (is_folder(name)) return name;
  }
  return {};
}

}  // namespace motravex
