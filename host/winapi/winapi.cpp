// The Windows routines of this desktop: one global memory and one clipboard
// for the process, behind one mutex.
//
// Design note: blocks and the clipboard.
//   FREE --globalAlloc--> ALLOCATED (lock count 0)
//   ALLOCATED --globalLock/globalUnlock--> lock count up/down; the address
//            (handle << 16) resolves only while the count is above 0
//   ALLOCATED --setClipboardData--> OWNED BY THE CLIPBOARD (globalFree
//            refuses it; one or more formats name it) --emptyClipboard /
//            the last format naming it replaced / reset--> FREE
//   ALLOCATED --globalFree--> FREE
//   Clipboard: CLOSED --openClipboard(w)--> OPEN for w --closeClipboard--> CLOSED;
//   openClipboard(v) for another window v fails while it is open.
// Guarantees: a handle is never 0 and never names two blocks at once; the
// clipboard owns each of its blocks once, however many formats name it, and
// releases it exactly once, when the last of them goes;
// lstrlen and lstrcpy touch only bytes of the block their address names and
// of the buffer they are given.
#include "host/winapi/winapi.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace winapi {

namespace {

struct Block {
  std::vector<char> bytes;
  int locks = 0;
  bool clipboard = false;  // owned by the clipboard
};

struct Desktop {
  std::mutex mutex;
  std::map<CWORD, Block> blocks;
  CWORD nextHandle = 32768;
  testing::Faults faults;
  bool open = false;
  CWORD owner = 0;
  std::map<CWORD, CWORD> formats;  // format -> block handle
};

Desktop& desktop() {
  static Desktop d;
  return d;
}

// A locked block and the offset an address names in it; null when none.
Block* resolve(Desktop& d, CLONG address, size_t& offset) {
  auto it = d.blocks.find(static_cast<CWORD>(address >> 16));
  if (it == d.blocks.end() || it->second.locks == 0) return nullptr;
  offset = address & 0xFFFFu;
  if (offset >= it->second.bytes.size()) return nullptr;
  return &it->second;
}

void release(Desktop& d, CWORD handle) { d.blocks.erase(handle); }

bool named(const Desktop& d, CWORD handle) {
  for (const auto& [format, h] : d.formats)
    if (h == handle) return true;
  return false;
}

// releaseUnnamed: the clipboard lets a block go once no format names it any
// more; a block set for several formats is released once, with the last.
void releaseUnnamed(Desktop& d, CWORD handle) {
  if (!named(d, handle)) release(d, handle);
}

void emptyFormats(Desktop& d) {
  std::map<CWORD, CWORD> formats;
  formats.swap(d.formats);
  for (const auto& [format, handle] : formats) releaseUnnamed(d, handle);
}

}  // namespace

CPTR ptr(std::string& s) { return CPTR{s.data(), static_cast<uint32_t>(s.size() + 1)}; }

CWORD globalAlloc(CWORD /*flags: every block is movable and zero-filled*/, CLONG size) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  if (d.faults.refuseAlloc || size == 0 || size > MaxBlockSize) return 0;
  for (int tries = 0; tries < 65535; ++tries) {
    CWORD h = d.nextHandle == 0 ? 1 : d.nextHandle;
    d.nextHandle = static_cast<CWORD>(h + 1);
    if (d.blocks.count(h)) continue;
    d.blocks[h].bytes.assign(size, '\0');
    return h;
  }
  return 0;
}

CLONG globalLock(CWORD handle) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  auto it = d.blocks.find(handle);
  if (d.faults.refuseLock || it == d.blocks.end()) return 0;
  ++it->second.locks;
  return static_cast<CLONG>(handle) << 16;
}

CWORD globalUnlock(CWORD handle) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  auto it = d.blocks.find(handle);
  if (it == d.blocks.end() || it->second.locks == 0) return 0;
  return static_cast<CWORD>(--it->second.locks);
}

CWORD globalFree(CWORD handle) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  auto it = d.blocks.find(handle);
  if (it == d.blocks.end() || it->second.clipboard) return handle;
  d.blocks.erase(it);
  return 0;
}

CLONG globalSize(CWORD handle) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  auto it = d.blocks.find(handle);
  return it == d.blocks.end() ? 0 : static_cast<CLONG>(it->second.bytes.size());
}

CLONG lstrlen(CLONG address) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  size_t offset = 0;
  Block* b = resolve(d, address, offset);
  if (!b) return 0;
  const char* begin = b->bytes.data() + offset;
  const char* end = b->bytes.data() + b->bytes.size();
  return static_cast<CLONG>(std::find(begin, end, '\0') - begin);
}

CLONG lstrcpy(CLONG address, CPTR source) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  size_t offset = 0;
  Block* b = resolve(d, address, offset);
  if (!b) return 0;
  size_t room = b->bytes.size() - offset;  // at least 1
  size_t n = source.data ? strnlen(source.data, source.size) : 0;
  n = std::min(n, room - 1);
  std::memcpy(b->bytes.data() + offset, source.data, n);
  b->bytes[offset + n] = '\0';
  return address;
}

CPTR lstrcpy(CPTR dest, CLONG address) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  size_t offset = 0;
  Block* b = resolve(d, address, offset);
  if (!b || !dest.data || dest.size == 0) return CPTR{};
  const char* begin = b->bytes.data() + offset;
  size_t n = std::find(begin, begin + (b->bytes.size() - offset), '\0') - begin;
  n = std::min<size_t>(n, dest.size - 1);
  std::memcpy(dest.data, begin, n);
  dest.data[n] = '\0';
  return dest;
}

CWORD openClipboard(CWORD window) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  if (d.open && d.owner != window) return 0;
  d.open = true;
  d.owner = window;
  return 1;
}

CWORD closeClipboard() {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  if (!d.open) return 0;
  d.open = false;
  d.owner = 0;
  return 1;
}

CWORD emptyClipboard() {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  if (!d.open) return 0;
  emptyFormats(d);
  return 1;
}

CWORD setClipboardData(CWORD format, CWORD handle) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  auto it = d.blocks.find(handle);
  if (!d.open || it == d.blocks.end()) return 0;
  auto old = d.formats.find(format);
  const CWORD replaced = old != d.formats.end() ? old->second : 0;
  it->second.clipboard = true;
  d.formats[format] = handle;
  if (replaced != 0 && replaced != handle) releaseUnnamed(d, replaced);
  return handle;
}

CWORD getClipboardData(CWORD format) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  if (!d.open) return 0;
  auto it = d.formats.find(format);
  return it == d.formats.end() ? 0 : it->second;
}

CWORD countClipboardFormats() {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  return static_cast<CWORD>(d.formats.size());
}

// --- Declaring routines -----------------------------------------------------

namespace {

struct Export {
  const std::type_info* type;
  std::shared_ptr<const void> function;  // a std::function of `type`
};

template <class Sig>
Export exportAs(Sig* f) {
  return Export{&typeid(std::function<Sig>), std::make_shared<const std::function<Sig>>(f)};
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

using Module = std::map<std::string, std::vector<Export>>;  // by lower-cased name

const std::map<std::string, Module>& modules() {
  static const std::map<std::string, Module> all = [] {
    std::map<std::string, Module> m;
    Module& user = m["user"];
    user["openclipboard"] = {exportAs<CWORD(CWORD)>(&openClipboard)};
    user["closeclipboard"] = {exportAs<CWORD()>(&closeClipboard)};
    user["emptyclipboard"] = {exportAs<CWORD()>(&emptyClipboard)};
    user["setclipboarddata"] = {exportAs<CWORD(CWORD, CWORD)>(&setClipboardData)};
    user["getclipboarddata"] = {exportAs<CWORD(CWORD)>(&getClipboardData)};
    user["countclipboardformats"] = {exportAs<CWORD()>(&countClipboardFormats)};
    Module& kernel = m["kernel"];
    kernel["globalalloc"] = {exportAs<CWORD(CWORD, CLONG)>(&globalAlloc)};
    kernel["globallock"] = {exportAs<CLONG(CWORD)>(&globalLock)};
    kernel["globalunlock"] = {exportAs<CWORD(CWORD)>(&globalUnlock)};
    kernel["globalfree"] = {exportAs<CWORD(CWORD)>(&globalFree)};
    kernel["globalsize"] = {exportAs<CLONG(CWORD)>(&globalSize)};
    CLONG (*intoMemory)(CLONG, CPTR) = &lstrcpy;
    CPTR (*intoString)(CPTR, CLONG) = &lstrcpy;
    CWORD (*length16)(CLONG) = [](CLONG address) { return static_cast<CWORD>(lstrlen(address) & 0xFFFFu); };
    kernel["lstrcpy"] = {exportAs(intoMemory), exportAs(intoString)};
    kernel["lstrlen"] = {exportAs(length16), exportAs<CLONG(CLONG)>(&lstrlen)};
    return m;
  }();
  return all;
}

}  // namespace

const void* detail::exported(std::string_view module, std::string_view name, const std::type_info& type) {
  auto m = modules().find(lowered(module));
  if (m == modules().end()) throw BindError("no Windows module named " + std::string(module));
  auto r = m->second.find(lowered(name));
  if (r == m->second.end()) throw BindError(std::string(module) + " does not export " + std::string(name));
  for (const Export& e : r->second)
    if (*e.type == type) return e.function.get();
  throw BindError(std::string(module) + " exports " + std::string(name) +
                  ", but not with the declared parameter and result types");
}

// --- For tests ------------------------------------------------------------

void testing::reset() {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  d.formats.clear();
  d.blocks.clear();
  d.open = false;
  d.owner = 0;
  d.nextHandle = 32768;
  d.faults = {};
}

int testing::liveBlocks() {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  return static_cast<int>(d.blocks.size());
}

bool testing::ownersAgree() {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  for (const auto& [format, handle] : d.formats) {
    auto it = d.blocks.find(handle);
    if (it == d.blocks.end() || !it->second.clipboard) return false;
  }
  for (const auto& [handle, block] : d.blocks)
    if (block.clipboard && !named(d, handle)) return false;
  return true;
}

void testing::setNextHandle(CWORD handle) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  d.nextHandle = handle;
}

void testing::injectFaults(Faults faults) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  d.faults = faults;
}

}  // namespace winapi
