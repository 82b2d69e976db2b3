// The Windows routines: global memory and the clipboard of the desktop, as
// the USER and KERNEL modules offer them, for the scripts that declare them.
//
// This machine has no USER or KERNEL, so this layer is our own. It keeps
// what every program on a desktop shares: one global memory and one
// clipboard for the whole process, so every host session (every "program")
// sees the same clipboard. Both sit behind one mutex: every routine is
// thread-safe and runs to its end before another one starts.
//
// Scripts reach the routines only by declaring them: `bind` looks a routine
// up by name in its module (names matched without regard to case) and gives
// it as a callable of the declared type. The types are the declarations'
// own: `CWORD` (16 bits: handles, flags, formats, results), `CLONG` (32 bits:
// sizes and the addresses of locked blocks) and `CPTR` (a string's buffer).
//
// Global memory. A block is named by a 16-bit handle; every handle but 0 is
// valid, those at or above 32768 included (a script holding one in a signed
// 16-bit variable sees a negative number). Blocks are movable and filled
// with zeros. `globalLock` gives the block's address as a 32-bit number:
// the handle in the high word, the offset in the low word, as a far address
// is made. `lstrlen` and `lstrcpy` resolve such an address back to its block
// and never read or write outside that block, nor past a `CPTR` buffer.
// Nothing hands out a real pointer to a block.
//
// The clipboard is open for one window at a time. It keeps one block per
// format; a block handed to it with `setClipboardData` belongs to it from
// then on and is released when the clipboard is emptied or the format is
// replaced.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>

namespace winapi {

using CWORD = uint16_t;
using CLONG = uint32_t;

// CPTR: the address of a string's zero-terminated character buffer, with
// the buffer's size in bytes (the room for the zero byte included), so that
// a routine never writes past it.
struct CPTR {
  char* data = nullptr;
  uint32_t size = 0;
};

// ptr: the buffer of `s`: its characters and the zero byte after them
// (s.size() + 1 bytes). A routine that fills it may write the zero byte at
// s[s.size()], nowhere beyond.
CPTR ptr(std::string& s);

// Clipboard formats.
inline constexpr CWORD CF_TEXT = 1;    // ANSI text ended by a zero byte
inline constexpr CWORD CF_BITMAP = 2;  // a picture

// Allocation flags.
inline constexpr CWORD GMEM_FIXED = 0;
inline constexpr CWORD GMEM_MOVEABLE = 2;
inline constexpr CWORD GMEM_ZEROINIT = 64;

// The largest block that globalAlloc hands out (16 MiB).
inline constexpr CLONG MaxBlockSize = 16u * 1024u * 1024u;

// The longest text a host string holds (1 MiB less one byte): the longest
// text that a script can read from the clipboard.
inline constexpr uint32_t StringLimit = 1024u * 1024u - 1u;

// --- The routines ---------------------------------------------------------
// Results as the modules give them: 0 means failure wherever a handle, an
// address or a logical is returned.

// KERNEL.
// globalAlloc: a new block of `size` bytes filled with zeros (whatever the
// flags); 0 when `size` is 0 or above MaxBlockSize, or no handle is free.
CWORD globalAlloc(CWORD flags, CLONG size);
// globalLock: the address of the block's first byte, the lock count raised;
// 0 for a handle that names no block.
CLONG globalLock(CWORD handle);
// globalUnlock: lowers the lock count; the count still held (0 when the
// block is now unlocked, or names no block).
CWORD globalUnlock(CWORD handle);
// globalFree: releases a block that the clipboard does not own; 0 on
// success, else the handle.
CWORD globalFree(CWORD handle);
// globalSize: the block's size in bytes; 0 for a handle that names no block.
CLONG globalSize(CWORD handle);
// lstrlen: the number of bytes before the first zero byte at `address`, or
// up to the block's end when no zero byte follows; 0 for an address that
// names no locked block. The 16-bit reading of the result is its low word.
CLONG lstrlen(CLONG address);
// lstrcpy into memory: copies `source` (up to its first zero byte) and a
// zero byte to `address`, as much as fits before the block's end (the last
// byte written is always zero). Gives `address`, or 0 when it names no
// locked block.
CLONG lstrcpy(CLONG address, CPTR source);
// lstrcpy into a string: copies the bytes at `address` up to and including
// the first zero byte into `dest`, as much as fits in it (the last byte
// written is always zero). Gives `dest`, or a null CPTR when the address
// names no locked block or `dest` has no room.
CPTR lstrcpy(CPTR dest, CLONG address);

// USER.
// openClipboard: opens the clipboard for `window`; non-zero on success, 0
// while another window holds it open. Opening it again for the window that
// holds it succeeds.
CWORD openClipboard(CWORD window);
// closeClipboard: closes it; 0 when it was not open.
CWORD closeClipboard();
// emptyClipboard: releases every format's block; 0 when not open.
CWORD emptyClipboard();
// setClipboardData: `handle` becomes the block of `format` (a block held
// before for that format is released, once no other format names it); gives
// the handle, 0 when the clipboard is not open or the handle names no block.
CWORD setClipboardData(CWORD format, CWORD handle);
// getClipboardData: the block of `format`; 0 when not open or none.
CWORD getClipboardData(CWORD format);
// countClipboardFormats: how many formats the clipboard holds.
CWORD countClipboardFormats();

// --- Declaring routines -----------------------------------------------------

// BindError: a declaration that cannot be bound; the text names the module
// and the routine.
class BindError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace detail {
// exported: the module's export of `name` as a `std::function` of `type`.
// Throws BindError (module unknown, name not exported, no export of that
// type).
const void* exported(std::string_view module, std::string_view name, const std::type_info& type);
}  // namespace detail

// bind: the routine `name` of `module` ("USER", "KERNEL"; both matched
// without regard to case) as a callable of the declared type `Sig`, e.g.
// bind<CWORD(CWORD)>("USER", "openClipboard"). A routine may be declared with
// each of the types its module exports it with: lstrcpy into memory
// CLONG(CLONG, CPTR) or into a string CPTR(CPTR, CLONG); lstrlen with a
// 16-bit CWORD(CLONG) or a 32-bit CLONG(CLONG) result. Throws BindError when
// the module is unknown, does not export the name, or not with that type.
template <class Sig>
std::function<Sig> bind(std::string_view module, std::string_view name) {
  return *static_cast<const std::function<Sig>*>(detail::exported(module, name, typeid(std::function<Sig>)));
}

// --- For tests ------------------------------------------------------------
namespace testing {
// reset: releases every block and empties and closes the clipboard; the next
// handle is 32768 again and no fault is injected.
void reset();
// liveBlocks: the number of blocks allocated and not released.
int liveBlocks();
// setNextHandle: the next handle that globalAlloc tries (0 counts as 1).
void setNextHandle(CWORD handle);
// ownersAgree: every format names a live block that the clipboard owns, and
// every block the clipboard owns is named by a format.
bool ownersAgree();
// Faults: routines that fail as they may on a real desktop.
struct Faults {
  bool refuseAlloc = false;  // globalAlloc gives 0
  bool refuseLock = false;   // globalLock gives 0
};
void injectFaults(Faults faults);
}  // namespace testing

}  // namespace winapi
