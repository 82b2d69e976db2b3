// Fuzz target: the script parser, one line at a time, and the way its
// errors are shown.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/frontend/keys.h"
#include "app/frontend/script.h"
#include "host/core/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    frontend::Command cmd;
    std::string error;
    if (!frontend::parseCommand(text.substr(start, end - start), cmd, error)) {
      if (error.empty()) std::abort();  // a refused line always says why
      // What reaches the terminal holds no control character.
      for (unsigned char c : host::utf8Printable(error))
        if (c < 0x20 || c == 0x7F) std::abort();
    } else if (cmd.kind == frontend::Command::Kind::Key) {
      // A key a script can name is one the parser gives back by its name.
      auto again = frontend::keyByName(frontend::keyName(cmd.key));
      if (!again || again->key != cmd.key) std::abort();
    }
    start = end + 1;
  }
  return 0;
}
