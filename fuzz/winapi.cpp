// Fuzz target: the Windows routines, global memory and the clipboard, driven
// by any sequence of calls (blocks set for several formats, replaced,
// emptied, freed, locked, copied into and out of).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "host/winapi/winapi.h"

using winapi::CLONG;
using winapi::CWORD;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  winapi::testing::reset();
  FuzzedDataProvider in(data, size);
  std::vector<CWORD> handles{0};  // what the routines gave, to pass back
  auto someHandle = [&] { return handles[in.ConsumeIntegralInRange<size_t>(0, handles.size() - 1)]; };
  CLONG address = 0;
  while (in.remaining_bytes() > 0) {
    switch (in.ConsumeIntegralInRange<int>(0, 12)) {
      case 0:
        handles.push_back(winapi::globalAlloc(66, in.ConsumeIntegralInRange<CLONG>(0, 300)));
        break;
      case 1:
        address = winapi::globalLock(someHandle());
        break;
      case 2:
        winapi::globalUnlock(someHandle());
        break;
      case 3:
        winapi::globalFree(someHandle());
        break;
      case 4: {
        std::string text = in.ConsumeRandomLengthString(400);
        winapi::lstrcpy(address + in.ConsumeIntegralInRange<CLONG>(0, 8), winapi::ptr(text));
        break;
      }
      case 5: {
        std::string buffer(in.ConsumeIntegralInRange<size_t>(0, 400), ' ');
        winapi::lstrcpy(winapi::ptr(buffer), address);
        break;
      }
      case 6:
        winapi::lstrlen(address);
        break;
      case 7:
        winapi::openClipboard(in.ConsumeIntegralInRange<CWORD>(1, 3));
        break;
      case 8:
        winapi::closeClipboard();
        break;
      case 9:
        winapi::emptyClipboard();
        break;
      case 10:
        winapi::setClipboardData(in.ConsumeIntegralInRange<CWORD>(1, 4), someHandle());
        break;
      case 11:
        handles.push_back(winapi::getClipboardData(in.ConsumeIntegralInRange<CWORD>(1, 4)));
        break;
      case 12:
        winapi::globalSize(someHandle());
        break;
    }
    // The clipboard owns each of its blocks once, and only live ones.
    if (!winapi::testing::ownersAgree()) std::abort();
  }
  winapi::testing::reset();
  return 0;
}
