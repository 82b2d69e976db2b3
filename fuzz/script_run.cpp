// Fuzz target: scripts carried out on the tab-stop form and the deals form
// over a sample database, as the program carries them out. Pictures and long
// waits are left out of the input (they would write files or only take
// time); every other command runs as it stands.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "app/forms/designs.h"
#include "app/forms/forms.h"
#include "app/forms/sampledb.h"
#include "app/frontend/program.h"
#include "app/frontend/script.h"
#include "host/ui/form.h"
#include "host/ui/session.h"
#include "tabswitch/layout.h"
#include "utils/utils.h"

namespace {

struct World {
  World() {
    char pattern[] = "/tmp/deals-fuzz-XXXXXX";
    dir = mkdtemp(pattern);
    host.setAlias("WORK", dir);
    host.setAlias("ZEBFORMS", dir);
    host.setDatabase(dir);
    utils::Utils::registerWith(host);
    tabswitch::registerTabswitch(host);
    appforms::registerAppForms(host);
    host::Error e;
    if (!appforms::ensureSampleDatabase(dir, e)) std::abort();
  }
  std::string dir;
  host::Host host;
};

// playable: the lines of `text` that the fuzz run carries out.
std::string playable(std::string_view text) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    frontend::Command cmd;
    std::string error;
    bool ok = frontend::parseCommand(line, cmd, error);
    bool skip = ok && (cmd.kind == frontend::Command::Kind::Svg ||
                       (cmd.kind == frontend::Command::Kind::Wait && cmd.ms > 5));
    if (!skip) out.append(line).push_back('\n');
    start = end + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::istringstream in(playable(text));
  std::ostringstream out, err;
  frontend::ScriptDesktop desktop(in, out, err, "fuzz");
  host::Session session(world.host, desktop);
  desktop.attach(session);
  host::Form form;
  if (!form.open(session, data[0] % 2 ? appforms::DealsFormPath : tabswitch::AliasPath)) std::abort();
  int code = desktop.run();
  if (code != 0 && code != 2) std::abort();
  if (code == 2 && err.str().empty()) std::abort();  // a failed script says why
  frontend::leaveEditMode(session);
  return 0;
}
