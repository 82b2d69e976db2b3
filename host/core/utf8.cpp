// Text as characters: decoding with replacement, counting and cutting.
#include "host/core/utf8.h"

#include <unicode/uchar.h>

namespace host {

namespace {

// Tests only the top two bits, so 80..BF pass; decode uses it from the third byte on, because the
// second byte may have a narrower range.
bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// decode: as utf8Decode, and `ok` false for an ill-formed piece.
// The well-formed sequences (Unicode's table 3-7): the lead byte fixes the
// length and the range of the second byte; every later byte is 80..BF.
size_t decode(std::string_view text, size_t pos, char32_t& ch, bool& ok) {
  // Where char is signed, a byte such as C3 would be negative without this cast and pass the ASCII
  // test below.
  const auto b0 = static_cast<unsigned char>(text[pos]);
  // The failure result is set first, so every early return reports an ill-formed piece as U+FFFD;
  // only a complete character overwrites it.
  ok = false;
  ch = kReplacementChar;
  if (b0 < 0x80) {
    ch = b0;
    ok = true;
    return 1;
  }
  size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t value = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing beyond U+10FFFF
  } else {
    // 80..C1 and F5..FF start no well-formed sequence; taking one byte keeps the callers' loops
    // advancing.
    return 1;
  }
  for (size_t k = 1; k < len; ++k) {
    // The text ends inside the sequence: the k bytes that fitted form one piece, so E2 82 at the
    // end returns 2.
    if (pos + k >= text.size()) return k;
    const auto b = static_cast<unsigned char>(text[pos + k]);
    const bool fits = k == 1 ? (b >= lo && b <= hi) : continuation(b);
    // The byte that does not fit is left for the next call, as it may start a character: E2 41
    // returns 1, and 41 then decodes as "A".
    if (!fits) return k;
    // Each later byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
    value = (value << 6) | (b & 0x3F);
  }
  ch = value;
  ok = true;
  return len;
}

}  // namespace

size_t utf8Decode(std::string_view text, size_t pos, char32_t& ch) {
  bool ok = false;
  return decode(text, pos, ch, ok);
}

bool utf8Valid(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t ch = 0;
    bool ok = false;
    i += decode(text, i, ch, ok);
    // The flag decides, not the character, because a U+FFFD really present in the text (EF BF BD)
    // is well-formed.
    if (!ok) return false;
  }
  return true;
}

size_t utf8Length(std::string_view text) {
  size_t count = 0;
  char32_t ch = 0;
  for (size_t i = 0; i < text.size(); ++count) i += utf8Decode(text, i, ch);
  return count;
}

std::string_view utf8Prefix(std::string_view text, size_t n) {
  size_t i = 0;
  char32_t ch = 0;
  for (size_t count = 0; count < n && i < text.size(); ++count) i += utf8Decode(text, i, ch);
  return text.substr(0, i);
}

std::string_view utf8DropLast(std::string_view text) {
  // Walk forward: the last character's start is only known from the front
  // when the text may be ill-formed.
  size_t last = 0;
  char32_t ch = 0;
  for (size_t i = 0; i < text.size();) {
    // Trails i by one character: for "aé" it ends at 1, so only "a" is kept.
    last = i;
    i += utf8Decode(text, i, ch);
  }
  return text.substr(0, last);
}

std::string utf8Repaired(std::string_view text) {
  if (utf8Valid(text)) return std::string(text);
  std::string out;
  // The spare room is only an estimate: a replacement takes three bytes and may stand for a single
  // one.
  out.reserve(text.size() + 8);
  char32_t ch = 0;
  bool ok = false;
  for (size_t i = 0; i < text.size();) {
    const size_t n = decode(text, i, ch, ok);
    if (ok) out.append(text.substr(i, n));
    else utf8Append(out, kReplacementChar);
    i += n;
  }
  return out;
}

std::string utf8Upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char32_t ch = 0;
  for (size_t i = 0; i < text.size();) {
    i += utf8Decode(text, i, ch);
    // ASCII is mapped by subtracting 32 ("a" 97 to "A" 65) without calling ICU. Elsewhere the byte
    // length may change: "ı" takes two bytes, its capital "I" one.
    utf8Append(out, ch < 0x80 ? static_cast<char32_t>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch)
                              : static_cast<char32_t>(u_toupper(static_cast<UChar32>(ch))));
  }
  return out;
}

std::string utf8Printable(std::string_view text) {
  static const char* const kHex = "0123456789abcdef";
  auto hex = [](std::string& out, unsigned v, int digits) {
    // Writes the highest digit first: 0x1B with two digits gives "1", then "b".
    for (int d = digits - 1; d >= 0; --d) out.push_back(kHex[(v >> (4 * d)) & 0xF]);
  };
  std::string out;
  out.reserve(text.size());
  char32_t ch = 0;
  bool ok = false;
  for (size_t i = 0; i < text.size();) {
    const size_t n = decode(text, i, ch, ok);
    if (!ok) {
      // Works on the source bytes, since ch holds only U+FFFD here and would hide what they were.
      for (size_t k = 0; k < n; ++k) {
        out += "\\x";
        hex(out, static_cast<unsigned char>(text[i + k]), 2);
      }
    } else if (ch == '\t') {
      out += "\\t";
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (ch < 0x20 || ch == 0x7F) {
      out += "\\x";
      hex(out, static_cast<unsigned>(ch), 2);
    } else if (ch >= 0x80 && ch <= 0x9F) {
      // These controls are well-formed two-byte characters (C2 9B is U+009B), so the code point is
      // written, not its bytes.
      out += "\\u";
      hex(out, static_cast<unsigned>(ch), 4);
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

void utf8Append(std::string& out, char32_t ch) {
  // Replaced before the length is chosen, so that U+FFFD takes the three-byte branch.
  if ((ch >= 0xD800 && ch <= 0xDFFF) || ch > 0x10FFFF) ch = kReplacementChar;
  if (ch < 0x80) {
    out.push_back(static_cast<char>(ch));
  } else if (ch < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
    out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  } else if (ch < 0x10000) {
    // The lead byte carries the bits above the lower twelve: U+20AC becomes E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
    out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (ch >> 18)));
    out.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  }
}

}  // namespace host
