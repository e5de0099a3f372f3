/*
 * Serves the window's page from the --ui folder: content_type_for looks up the text after the last
 * dot in a fixed table, and static_file turns a window path into a file answer. static_file first
 * refuses names that could leave the folder or be cut short, then reads the whole file through the
 * FileSystem with a size cap, so each request reads the file again.
 */
#include "engine/window/static_files.h"

#include <array>
#include <utility>

namespace engine {

namespace {

// One row of the lookup: an extension, without its dot, and the Content-Type sent for it.
struct TypeRow {
  std::string_view extension;
  std::string_view content_type;
};

// Searched in order with exact, case-sensitive comparison, so "HTML" or "Js" match no row.
constexpr std::array kTypes = {
    TypeRow{"js", "text/javascript; charset=utf-8"}, TypeRow{"mjs", "text/javascript; charset=utf-8"},
    TypeRow{"css", "text/css; charset=utf-8"},       TypeRow{"html", "text/html; charset=utf-8"},
    TypeRow{"json", "application/json"},             TypeRow{"svg", "image/svg+xml"},
    TypeRow{"png", "image/png"},                     TypeRow{"woff2", "font/woff2"},
};

}  // namespace

std::string_view content_type_for(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // Without a dot the whole name is the extension, so a file named "js" is served as JavaScript;
  // "a.b.css" gives "css" and "page." gives an empty extension.
  const std::string_view extension = dot == std::string_view::npos ? name : name.substr(dot + 1);
  for (const TypeRow& row : kTypes) {
    if (row.extension == extension) return row.content_type;
  }
  // The fallback for every unlisted or empty extension.
  return "application/octet-stream";
}

HttpResponse static_file(platform::FileSystem& files, const std::optional<std::string>& ui_dir,
                         std::string_view name) {
  if (!ui_dir) return not_found();
  // Done before the checks, so the root path is checked and served as index.html.
  if (name.empty() || name == "/") name = "index.html";
  // A text test, not a path-segment test: "sub/.." and even "a..b" are refused.
  if (name.find("..") != std::string_view::npos || name.starts_with('/') ||
      name.find('\0') != std::string_view::npos) {
    return not_found();
  }
  // A FIFO or a device in the folder must not hold the connection's thread, nor a link lead out of it.
  auto read = files.read_regular_file_beneath(*ui_dir, std::string(name), max_static_file_bytes);
  // Any failure or outcome other than Read becomes the same 404, so the window cannot tell a
  // missing file from a refused one.
  if (!read || read->status != platform::ReadOutcome::Status::Read) return not_found();
  // The type comes from the requested name, after the index.html substitution.
  return HttpResponse{200, std::string(content_type_for(name)), std::move(read->contents), std::nullopt};
}

}  // namespace engine
