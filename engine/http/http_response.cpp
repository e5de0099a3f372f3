/*
 * Turns an HttpResponse into bytes on a TCP connection. response_head writes the status line and
 * the fixed headers from the struct, and adds the CORS block when an origin is set. write_response
 * sends that head, then the body. json_response and not_found fill the struct with serialized
 * JSON, and with_cors sets the origin on its own copy.
 */
#include "engine/http/http_response.h"

#include <utility>

namespace engine {

namespace {

std::string response_head(const HttpResponse& response) {
  // Content-Length counts body bytes rather than characters, so binary or NUL-containing bodies
  // get their exact size; for example, {"ok":true} gives 11.
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(reason_phrase(response.status)) +
                     "\r\nContent-Type: " + response.content_type +
                     "\r\nContent-Length: " + std::to_string(response.body.size()) +
                     "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n";
  if (response.cors_origin) {
    head += "Access-Control-Allow-Origin: " + *response.cors_origin +
            "\r\nAccess-Control-Allow-Methods: POST, GET, OPTIONS\r\nAccess-Control-Allow-Headers: Content-Type"
            "\r\nAccess-Control-Max-Age: 600\r\nVary: Origin\r\n";
  }
  // The blank line ends the head, and without it a client would read the body as more headers.
  head += "\r\n";
  return head;
}

}  // namespace

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

HttpResponse json_response(std::uint16_t status, const core::JsonValue& value) {
  return HttpResponse{status, "application/json", core::to_json(value), std::nullopt};
}

HttpResponse not_found() {
  core::JsonValue body = core::JsonValue::object();
  body.set("error", core::JsonValue::string("not found"));
  return json_response(404, body);
}

HttpResponse with_cors(HttpResponse response, std::string_view origin) {
  response.cors_origin = std::string(origin);
  return response;
}

core::Result<void> write_response(platform::TcpSocket& connection, const HttpResponse& response) {
  // The body goes out only after the whole head was sent; a failed head send returns its error and
  // nothing more is written.
  if (auto sent = connection.send_all(response_head(response)); !sent) return sent;
  return connection.send_all(response.body);
}

}  // namespace engine
