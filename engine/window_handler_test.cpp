/*
 * Checks WindowHandler::handle against a table of paths, each with the exact status and JSON body
 * it must get; the handler is built with a null shared state, which handle never reads.
 */
#include "engine/window_handler.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(WindowHandlerTest, RefusesPathsWithoutTheTokenAndHasNoApiOrFilesYet) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  const engine::WindowHandler window("/t/" + token + "/", nullptr);
  const std::string no_token = R"({"error":"no token"})";
  const std::string not_in_build = R"({"error":"not in this build"})";
  const std::string not_found = R"({"error":"not found"})";
  struct Case {
    std::string path;
    std::uint16_t status;
    std::string body;
  };
  // The prefix match is exact, case-sensitive and needs the trailing slash; the query is dropped
  // before matching, so "?x=/" cannot complete the prefix and "?api/" cannot make an API path.
  const Case cases[] = {
      {"/", 403, no_token},
      {"/t/" + token, 403, no_token},
      {"/t/" + token + "?x=/", 403, no_token},
      {"/t/00000000000000000000000000000000/api/state", 403, no_token},
      {"/T/" + token + "/api/state", 403, no_token},
      {"/t/" + token + "/api/state", 400, not_in_build},
      {"/t/" + token + "/api/", 400, not_in_build},
      {"/t/" + token + "/api/state?x=1", 400, not_in_build},
      {"/t/" + token + "/", 404, not_found},
      {"/t/" + token + "/?api/", 404, not_found},
      {"/t/" + token + "/api", 404, not_found},
      {"/t/" + token + "/index.html", 404, not_found},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const engine::HttpResponse response = window.handle({"GET", c.path, {}, ""});
    EXPECT_EQ(response, (engine::HttpResponse{c.status, "application/json", c.body, std::nullopt}));
  }
}

}  // namespace
