#include "rpc/transport_loader.h"

#include <dlfcn.h>

#include <utility>

#include "platform/own_process.h"
#include "platform/trusted_file.h"

namespace rpc {

namespace {

constexpr std::string_view kModuleBelowTop = "lib/corvan/corvan-transport.so";

core::Result<const CorvanTransportApi*> load() {
  const auto fail = [](std::string why) {
    return core::fail(core::ErrorKind::Rpc, "the HTTP client could not be loaded: " + std::move(why));
  };
  auto own = platform::own_executable_path();
  if (!own) return fail("the program's own path is unknown: " + core::error_text(own.error()));
  // Checked, then loaded from the very descriptor that was checked: nothing can be swapped in between,
  // and no code of the module (its constructors) runs before the check.
  auto file = platform::open_trusted_file(transport_module_top(*own), kModuleBelowTop);
  if (!file) {
    const core::Error& error = file.error();
    return fail(error.kind == core::ErrorKind::Refused ? error.message : core::error_text(error));
  }
  const std::string path = transport_module_path(*own);
  const std::string opened = "/proc/self/fd/" + std::to_string(file->get());
  // A path with a slash: the loader opens that file and searches nowhere else. RTLD_LOCAL: its symbols
  // (libcurl's among them) are not offered to anything loaded later. The mapping outlives the descriptor.
  void* module = ::dlopen(opened.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = ::dlerror();
    std::string text = why != nullptr ? why : opened;
    if (text.starts_with(opened)) text.replace(0, opened.size(), path);
    return fail(std::move(text));
  }
  auto entry = reinterpret_cast<CorvanTransportEntry>(::dlsym(module, corvan_transport_entry));
  const CorvanTransportApi* api = entry != nullptr ? entry() : nullptr;
  if (api == nullptr || api->version != corvan_transport_version) return fail(path + " is of another version");
  return api;
}

}  // namespace

std::string transport_module_top(std::string_view own_executable) {
  // The kernel's path of the program file names no link and no "..": its folder's parent is found by
  // cutting the last two names.
  std::string_view folder = own_executable.substr(0, own_executable.rfind('/'));
  const std::size_t slash = folder.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return "/";
  return std::string(folder.substr(0, slash));
}

std::string transport_module_path(std::string_view own_executable) {
  const std::string top = transport_module_top(own_executable);
  return top + (top.ends_with('/') ? "" : "/") + std::string(kModuleBelowTop);
}

core::Result<const CorvanTransportApi*> transport_api() {
  static const core::Result<const CorvanTransportApi*> loaded = load();
  return loaded;
}

}  // namespace rpc
