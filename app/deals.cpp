// deals: the terminal program. Opens the tab-stop form (or the deals form)
// on a database and runs it in this terminal, from a script, or writes its
// SVG snapshot; see app/frontend/program.h and docs/frontend.md. `deals
// serve` serves the same forms to browsers and `deals users` keeps who may
// sign in there (app/web/commands.h, docs/web.md).
#include <iostream>
#include <string_view>

#include "app/frontend/program.h"
#include "app/frontend/signals.h"
#include "app/web/commands.h"
#include "host/core/utf8.h"

int main(int argc, char** argv) {
  std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "serve") return web::runServe(argc - 1, argv + 1, std::cout, std::cerr);
  if (command == "users") return web::runUsers(argc - 1, argv + 1, std::cin, std::cout, std::cerr);
  frontend::Options options;
  std::string error;
  if (!frontend::parseOptions(argc, argv, options, error)) {
    std::cerr << "deals: " << host::utf8Printable(error) << "\n\n" << frontend::usage();
    return frontend::ExitUsage;
  }
  if (options.help) {
    std::cout << frontend::usage();
    return frontend::ExitOk;
  }
  // A script on standard input is read so that a signal ends its wait.
  frontend::SignalCutInput stdinBuffer(0);
  std::istream in(&stdinBuffer);
  return frontend::runProgram(options, in, std::cout, std::cerr);
}
