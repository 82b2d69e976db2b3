// Text as characters: the host's strings are UTF-8, and everything a user
// sees or counts (field lengths, the parts of a key, the cursor in a value)
// counts characters, not bytes.
//
// Text read from a database or a file may be ill-formed (a byte cut out of
// a letter, an encoding that is not UTF-8). These routines never fail on it:
// each ill-formed piece (the longest start of a sequence that could still
// have been a character, or else one byte) counts as one character and
// decodes to U+FFFD, the replacement character, as Unicode recommends.
// Nothing here allocates except `utf8Repaired`, `utf8Upper` and
// `utf8Append`. Case mapping is Unicode's (ICU), the same on every machine
// whatever its locale.
//
// Plain functions on values; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

// utf8Decode: the character that starts at byte `pos` of `text`. Returns the
// number of bytes it takes (at least 1), and sets `ch` to it, or to U+FFFD
// for an ill-formed piece. REQUIRES: pos < text.size().
size_t utf8Decode(std::string_view text, size_t pos, char32_t& ch);

// utf8Valid: true iff `text` is well-formed UTF-8 (no overlong forms, no
// surrogates, nothing beyond U+10FFFF).
bool utf8Valid(std::string_view text);

// utf8Length: the number of characters in `text`.
size_t utf8Length(std::string_view text);

// utf8Prefix: the first `n` characters of `text` (all of it when it is
// shorter); never ends inside a character.
std::string_view utf8Prefix(std::string_view text, size_t n);

// utf8DropLast: `text` without its last character ("" stays "").
std::string_view utf8DropLast(std::string_view text);

// utf8Repaired: `text` with every ill-formed piece replaced by U+FFFD; a
// well-formed text comes back unchanged.
std::string utf8Repaired(std::string_view text);

// utf8Upper: `text` with every letter in upper case by Unicode's simple
// case mapping, one character for one ("Rosé" -> "ROSÉ", "ß" stays), so
// the number of characters never changes; ill-formed pieces become U+FFFD.
std::string utf8Upper(std::string_view text);

// utf8Printable: `text` fit to be written to a terminal: control characters
// (below U+0020, U+007F, and U+0080..U+009F) are written as escapes ("\t",
// "\n", "\r", "\x1b", "\u009b"), and each byte of an ill-formed piece as
// "\xNN", so that nothing in it can act as a terminal's escape sequence.
// Everything else is kept as it is.
std::string utf8Printable(std::string_view text);

// utf8Append: appends the UTF-8 form of `ch` to `out`; a surrogate or a
// value beyond U+10FFFF appends U+FFFD.
void utf8Append(std::string& out, char32_t ch);

}  // namespace host
