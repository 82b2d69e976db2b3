// Fuzz target: alias paths (":ALIAS:name") as forms and libraries are found
// by them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/core/error.h"
#include "host/ui/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static host::Host world = [] {
    host::Host h;
    h.setAlias("WORK", "/nonexistent/work");
    h.setAlias("ZEBFORMS", "/nonexistent/work/forms");
    return h;
  }();
  const std::string path(reinterpret_cast<const char*>(data), size);
  std::string key;
  host::Error error;
  if (world.resolve(path, key, error)) {
    // A name found stays inside its alias.
    if (key.empty() || key[0] != ':') std::abort();
    const std::string name = key.substr(key.find(':', 1) + 1);
    if (name.empty() || name.find("..") != std::string::npos || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos)
      std::abort();
  } else if (error.text.empty()) {
    std::abort();
  }
  return 0;
}
