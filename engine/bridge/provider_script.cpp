/*
 * Builds the page's provider script with the bridge's port filled in wherever the placeholder
 * appears.
 */
#include "engine/bridge/provider_script.h"

namespace engine {

std::string provider_script(std::uint16_t port) {
  constexpr std::string_view placeholder = "__PORT__";
  const std::string number = std::to_string(port);
  std::string script(provider_script_source());
  for (std::size_t at = script.find(placeholder); at != std::string::npos;
       at = script.find(placeholder, at + number.size())) {
    script.replace(at, placeholder.size(), number);
  }
  return script;
}

}  // namespace engine
