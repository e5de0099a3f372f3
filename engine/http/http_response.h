#pragma once

// An HTTP/1.1 response as the engine's listeners write it: always "Connection: close", never cached, and
// with the CORS header block when a website's origin is to be allowed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "platform/tcp.h"

namespace engine {

struct HttpResponse {
  std::uint16_t status = 200;
  std::string content_type;
  std::string body;                        // bytes, sent as they are
  std::optional<std::string> cors_origin;  // present: the CORS header block allows this origin

  friend bool operator==(const HttpResponse&, const HttpResponse&) = default;
};

// "OK", "No Content", "Bad Request", "Forbidden", "Not Found", "Conflict", "Internal Server Error" for
// 200, 204, 400, 403, 404, 409, 500; "Status" for every other status.
[[nodiscard]] std::string_view reason_phrase(std::uint16_t status);

// `status` with the compact JSON text of `value`, content type "application/json", no CORS origin.
[[nodiscard]] HttpResponse json_response(std::uint16_t status, const core::JsonValue& value);

// 404 with {"error":"not found"}, content type "application/json", no CORS origin.
[[nodiscard]] HttpResponse not_found();

// `response` with its CORS origin set to `origin` (an earlier one replaced).
[[nodiscard]] HttpResponse with_cors(HttpResponse response, std::string_view origin);

// Sends the response's head, then its body, each completely. An Io error at the first failed send (a
// client that hung up included); the rest is then not sent.
[[nodiscard]] core::Result<void> write_response(platform::TcpSocket& connection, const HttpResponse& response);

}  // namespace engine
