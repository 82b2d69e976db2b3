// Fuzz target: the composition of record keys (makeAlphaKey) from any
// title and number, and the text routines it stands on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "host/core/utf8.h"
#include "host/ui/desktop.h"
#include "host/ui/object.h"
#include "host/ui/session.h"
#include "utils/utils.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

void checkText(const std::string& text, size_t n) {
  const std::string repaired = host::utf8Repaired(text);
  require(host::utf8Valid(repaired));
  // Lengths are in characters, and malformed bytes count too, so repair must replace them without
  // changing the count.
  require(host::utf8Length(repaired) == host::utf8Length(text));
  require(host::utf8Valid(text) == (repaired == text));
  const std::string_view prefix = host::utf8Prefix(text, n);
  // With n past the end the whole text comes back: 3 characters and an n of 5 give 3.
  require(host::utf8Length(prefix) == std::min(n, host::utf8Length(text)));
  if (!text.empty()) require(host::utf8Length(host::utf8DropLast(text)) + 1 == host::utf8Length(text));
  require(host::utf8Length(host::utf8Upper(text)) == host::utf8Length(text));
  require(host::utf8Valid(host::utf8Printable(text)));
  // The bytes are unsigned because those of a multibyte character, 0x80 and up, could be negative
  // as plain char and fail the test.
  for (unsigned char c : host::utf8Printable(text)) require(c >= 0x20 && c != 0x7F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static host::Host world;
  FuzzedDataProvider in(data, size);
  const double number = in.ConsumeBool() ? in.ConsumeFloatingPoint<double>()
                                         : static_cast<double>(in.ConsumeIntegral<int32_t>());
  const size_t n = in.ConsumeIntegralInRange<size_t>(0, 12);
  // Drawn last, since it takes all the bytes that are left.
  const std::string title = in.ConsumeRemainingBytesAsString();
  checkText(title, n);

  host::RecordingDesktop desktop;
  host::Session session(world, desktop);
  utils::Utils lib(session);
  host::UIObject self;
  const std::string key = lib.makeAlphaKey(self, host::String(title), host::Number(number));
  if (!key.empty()) {
    // Six characters, three, and the number's digits, six at least.
    require(host::utf8Valid(key));
    // The 9 is the six and the three characters. A key of 15 gives 6 digits and one of 20 gives
    // 11; a key under 9 wraps to a huge size_t, which the upper bound refuses.
    const size_t digits = host::utf8Length(key) - 9;
    require(digits >= 6 && digits <= 11);
    require(host::utf8Upper(key).size() >= 15);
  }
  return 0;
}
