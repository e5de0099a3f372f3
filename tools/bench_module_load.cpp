// What a program pays once for its first node request beyond starting: loading the network module as the
// node client does and opening one transport (the HTTP client's own set-up). Built by the benches beside
// a minimal program with the same libraries; the difference of the two is the load's figure.
//   bench_module_load MODULE_PATH
#include <dlfcn.h>

#include "transport/transport_api.h"

int main(int, char** argv) {
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return 1;
  auto entry = reinterpret_cast<CorvanTransportEntry>(dlsym(module, corvan_transport_entry));
  if (entry == nullptr) return 1;
  const CorvanTransportApi* api = entry();
  void* transport = api->open("http://127.0.0.1:9/", 5000, 30000);
  if (transport == nullptr) return 1;
  api->close(transport);
  return 0;
}
