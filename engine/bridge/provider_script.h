#pragma once

// The page provider script that websites load from the bridge at "/provider.js".

#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

// The script as written in engine/bridge/provider.js, with the placeholder "__PORT__" in its base address.
[[nodiscard]] std::string_view provider_script_source();

// The script with every "__PORT__" replaced by `port` in decimal.
[[nodiscard]] std::string provider_script(std::uint16_t port);

}  // namespace engine
