#pragma once

// The wallet window's page: files served from the --ui folder, read whole on every request, never
// cached. Stateless; thread-safe.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/http/http_response.h"
#include "platform/file_system.h"

namespace engine {

// The Content-Type for a file name, chosen by the text after its last '.' (the whole name when it has
// none), compared exactly: js and mjs JavaScript, css, html, json, svg, png and woff2 their types;
// anything else (".HTML" included) application/octet-stream.
[[nodiscard]] std::string_view content_type_for(std::string_view name);

// The largest file the window is served.
inline constexpr std::size_t max_static_file_bytes = 32 << 20;

// The answer for the file `name` (the window path after its prefix) from `ui_dir`: an empty name or "/"
// is index.html. 404 {"error":"not found"} without a folder, for a name holding "..", beginning with
// '/' or holding a NUL byte (a C string would cut it short and serve another file under this name's
// type), for a file that cannot be read, that is not a regular file (a FIFO is not waited for), that
// is over max_static_file_bytes, or that is reached through a symbolic link leading out of the folder;
// else 200 with its bytes.
[[nodiscard]] HttpResponse static_file(platform::FileSystem& files, const std::optional<std::string>& ui_dir,
                                       std::string_view name);

}  // namespace engine
