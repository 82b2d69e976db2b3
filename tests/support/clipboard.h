// Test support for the clipboard: reading the text block back through the
// same routines the library uses, so a test sees what another program would.
#pragma once

#include <string>

#include "host/winapi/winapi.h"

namespace testsupport {

// openClipboardText: the text block on the clipboard that the caller has
// open, "" when it holds none. Leaves the clipboard open.
inline std::string openClipboardText() {
  std::string text;
  if (winapi::CWORD h = winapi::getClipboardData(winapi::CF_TEXT)) {
    winapi::CLONG a = winapi::globalLock(h);
    text.assign(winapi::lstrlen(a), ' ');
    winapi::lstrcpy(winapi::ptr(text), a);
    winapi::globalUnlock(h);
  }
  return text;
}

}  // namespace testsupport
