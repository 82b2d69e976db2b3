// Clipboard text: readFromClip and writeToClip, on the clipboard and global
// memory routines of USER and KERNEL, which this file declares for itself.
//
// The clipboard is opened for the window of the caller's form and held open
// only while the operation reads or replaces its contents; neither operation
// waits or retries when another window holds it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

#include "host/winapi/winapi.h"
#include "utils/utils.h"

namespace utils {

namespace {

using winapi::CLONG;
using winapi::CPTR;
using winapi::CWORD;

// lstrcpy, declared twice: the call picks the declaration by the types of
// its arguments (an address first: into memory; a string first: into it).
struct Lstrcpy {
  std::function<CLONG(CLONG, CPTR)> intoMemory;
  std::function<CPTR(CPTR, CLONG)> intoString;
  CLONG operator()(CLONG dest, CPTR source) const { return intoMemory(dest, source); }
  CPTR operator()(CPTR dest, CLONG source) const { return intoString(dest, source); }
};

// The declared Windows routines. `lstrlen` is declared with a 32-bit result,
// so that a text of 65,536 bytes or more is measured whole; `globalFree`
// releases a block that never reached the clipboard.
struct Windows {
  std::function<CWORD(CWORD)> openClipboard = winapi::bind<CWORD(CWORD)>("USER", "openClipboard");
  std::function<CWORD()> closeClipboard = winapi::bind<CWORD()>("USER", "closeClipboard");
  std::function<CWORD()> emptyClipboard = winapi::bind<CWORD()>("USER", "emptyClipboard");
  std::function<CWORD(CWORD, CWORD)> setClipboardData =
      winapi::bind<CWORD(CWORD, CWORD)>("USER", "setClipboardData");
  std::function<CWORD(CWORD)> getClipboardData = winapi::bind<CWORD(CWORD)>("USER", "getClipboardData");
  std::function<CWORD(CWORD, CLONG)> globalAlloc = winapi::bind<CWORD(CWORD, CLONG)>("KERNEL", "globalAlloc");
  std::function<CLONG(CWORD)> globalLock = winapi::bind<CLONG(CWORD)>("KERNEL", "globalLock");
  std::function<CWORD(CWORD)> globalUnlock = winapi::bind<CWORD(CWORD)>("KERNEL", "globalUnlock");
  std::function<CWORD(CWORD)> globalFree = winapi::bind<CWORD(CWORD)>("KERNEL", "globalFree");
  Lstrcpy lstrcpy{winapi::bind<CLONG(CLONG, CPTR)>("KERNEL", "lstrcpy"),
                  winapi::bind<CPTR(CPTR, CLONG)>("KERNEL", "lstrcpy")};
  std::function<CLONG(CLONG)> lstrlen = winapi::bind<CLONG(CLONG)>("KERNEL", "lstrlen");
};

constexpr CWORD textFormat = 1;   // CF_TEXT
constexpr CWORD allocFlags = 66;  // movable, filled with zeros

// windows: the bound declarations; a declaration that cannot be bound ends
// the running handler with the binding's error.
const Windows& windows(host::Session& session) {
  try {
    static const Windows declared;
    return declared;
  } catch (const winapi::BindError& e) {
    session.raise(host::Error{host::err::FormNotFound, e.what()});
  }
}

// windowHandle: the window of the caller's form.
CWORD windowHandle(const UIObject& self) {
  host::Form form;
  form.attach(self);
  return static_cast<CWORD>(form.windowHandle());
}

}  // namespace

std::string Utils::readFromClip(UIObject& self) {
  const Windows& w = windows(session_);
  int16_t handle = 0;   // a handle at or above 32768 reads negative; only 0 fails
  int32_t adresse = 0;
  std::string clipboardString;

  if (w.openClipboard(windowHandle(self)) == 0) return "";
  handle = static_cast<int16_t>(w.getClipboardData(textFormat));
  if (handle != 0) {
    adresse = static_cast<int32_t>(w.globalLock(static_cast<CWORD>(handle)));
    if (adresse != 0) {
      CLONG n = std::min<CLONG>(w.lstrlen(static_cast<CLONG>(adresse)), winapi::StringLimit);
      clipboardString.assign(n, ' ');  // n blanks and the string's own zero byte: room for n + 1
      w.lstrcpy(winapi::ptr(clipboardString), static_cast<CLONG>(adresse));
      clipboardString.resize(std::strlen(clipboardString.c_str()));
      w.globalUnlock(static_cast<CWORD>(handle));
    }
  }
  w.closeClipboard();
  return clipboardString;
}

void Utils::writeToClip(UIObject& self, const std::string& s) {
  const Windows& w = windows(session_);
  int32_t groesse = static_cast<int32_t>(s.size() + 1);
  int16_t handle = static_cast<int16_t>(w.globalAlloc(allocFlags, static_cast<CLONG>(groesse)));
  if (handle == 0) {
    session_.msgStop("Prob", "GlobalAlloc");
    return;
  }
  int32_t adresse = static_cast<int32_t>(w.globalLock(static_cast<CWORD>(handle)));
  if (adresse == 0) {
    w.globalFree(static_cast<CWORD>(handle));
    session_.msgStop("Prob", "GlobalLock");
    return;
  }
  std::string source = s;
  w.lstrcpy(static_cast<CLONG>(adresse), winapi::ptr(source));
  w.globalUnlock(static_cast<CWORD>(handle));

  if (w.openClipboard(windowHandle(self)) == 0) {
    w.globalFree(static_cast<CWORD>(handle));
    session_.msgStop("Prob", "OpenClipboard");
    return;
  }
  w.emptyClipboard();
  w.setClipboardData(textFormat, static_cast<CWORD>(handle));
  w.closeClipboard();
}

}  // namespace utils
