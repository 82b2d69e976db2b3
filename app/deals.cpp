// deals: the terminal program. Opens the tab-stop form (or the deals form)
// on a database and runs it in this terminal, from a script, or writes its
// SVG snapshot; see app/frontend/program.h and docs/frontend.md.
#include <iostream>

#include "app/frontend/program.h"

int main(int argc, char** argv) {
  frontend::Options options;
  std::string error;
  if (!frontend::parseOptions(argc, argv, options, error)) {
    std::cerr << "deals: " << error << "\n\n" << frontend::usage();
    return frontend::ExitUsage;
  }
  if (options.help) {
    std::cout << frontend::usage();
    return frontend::ExitOk;
  }
  return frontend::runProgram(options, std::cin, std::cout, std::cerr);
}
