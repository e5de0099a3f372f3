#include "rpc/transport_loader.h"

#include <dlfcn.h>

#include <utility>

#include "platform/own_process.h"

namespace rpc {

namespace {

core::Result<const CorvanTransportApi*> load() {
  const auto fail = [](std::string why) {
    return core::fail(core::ErrorKind::Rpc, "the HTTP client could not be loaded: " + std::move(why));
  };
  auto own = platform::own_executable_path();
  if (!own) return fail("the program's own path is unknown: " + core::error_text(own.error()));
  const std::string path = transport_module_path(*own);
  // A path with a slash: the loader opens that file and searches nowhere else. RTLD_LOCAL: its symbols
  // (libcurl's among them) are not offered to anything loaded later.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = ::dlerror();
    return fail(why != nullptr ? why : path);
  }
  auto entry = reinterpret_cast<CorvanTransportEntry>(::dlsym(module, corvan_transport_entry));
  const CorvanTransportApi* api = entry != nullptr ? entry() : nullptr;
  if (api == nullptr || api->version != corvan_transport_version) return fail(path + " is of another version");
  return api;
}

}  // namespace

std::string transport_module_path(std::string_view own_executable) {
  const std::size_t slash = own_executable.rfind('/');
  const std::string folder(own_executable.substr(0, slash == std::string_view::npos ? 0 : slash));
  return folder + "/../lib/corvan/corvan-transport.so";
}

core::Result<const CorvanTransportApi*> transport_api() {
  static const core::Result<const CorvanTransportApi*> loaded = load();
  return loaded;
}

}  // namespace rpc
