// Private helpers shared by the library's own source files; not part of
// the library's interface (utils.h), and included by no one outside utils/.
#pragma once

#include "host/ui/session.h"

namespace utils::internal {

// WarningTrap: warnings count as failures while it lives; trapping is off
// when it goes, whichever way the scope is left and whatever was in force
// before.
class WarningTrap {
 public:
  explicit WarningTrap(host::Session& session) : session_(session) { session_.errorTrapOnWarnings(true); }
  ~WarningTrap() { session_.errorTrapOnWarnings(false); }
  WarningTrap(const WarningTrap&) = delete;
  WarningTrap& operator=(const WarningTrap&) = delete;

 private:
  host::Session& session_;
};

}  // namespace utils::internal
