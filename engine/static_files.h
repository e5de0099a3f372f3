#pragma once

// The wallet window's page: files served from the --ui folder, read whole on every request, never
// cached. Stateless; thread-safe.

#include <optional>
#include <string>
#include <string_view>

#include "engine/http_response.h"
#include "platform/file_system.h"

namespace engine {

// The Content-Type for a file name, chosen by the text after its last '.' (the whole name when it has
// none), compared exactly: js and mjs JavaScript, css, html, json, svg, png and woff2 their types;
// anything else (".HTML" included) application/octet-stream.
[[nodiscard]] std::string_view content_type_for(std::string_view name);

// The answer for the file `name` (the window path after its prefix) from `ui_dir`: an empty name or "/"
// is index.html. 404 {"error":"not found"} without a folder, for a name holding "..", beginning with
// '/' or holding a NUL byte (a C string would cut it short and serve another file under this name's
// type), and for a file that cannot be read; else 200 with its bytes.
[[nodiscard]] HttpResponse static_file(platform::FileSystem& files, const std::optional<std::string>& ui_dir,
                                       std::string_view name);

}  // namespace engine
