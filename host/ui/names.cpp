// The name cache of an open form (see the design note in names.h).
#include "host/ui/names.h"

#include <cstdint>

#include "host/core/value.h"
#include "host/data/rows.h"
#include "host/ui/tableframe.h"

namespace host {

size_t NameCache::Hash::operator()(const Probe& p) const {
  // Names match without regard to case: the hash folds what it reads as
  // sameName does. The length and three letters tell a form's names apart
  // well enough; equal hashes are told apart by Same.
  size_t h = reinterpret_cast<uintptr_t>(p.from) >> 4;
  h = h * 31 + static_cast<size_t>(p.kind);
  const size_t n = p.name.size();
  h = h * 31 + n;
  if (n > 0) {
    h = h * 31 + foldName(p.name[0]);
    h = h * 31 + foldName(p.name[n / 2]);
    h = h * 31 + foldName(p.name[n - 1]);
  }
  return h;
}

bool NameCache::Same::same(const Probe& a, const Probe& b) {
  // A name is mostly asked for with the letters it was kept with.
  return a.from == b.from && a.kind == b.kind && ((a.name.size() == b.name.size() && sameBytes(a.name.data(), b.name.data(), a.name.size())) ||
                                               sameName(a.name, b.name));
}

Object* NameCache::find(const Object* from, Kind kind, std::string_view name) const {
  auto it = entries_.find(Probe{from, kind, name});
  if (it == entries_.end()) return nullptr;
  for (const auto& [frame, row] : it->second.trail)
    if (frame->current != row) return nullptr;
  return it->second.found;
}

void NameCache::keep(const Object* from, Kind kind, std::string_view name, Object* found, Trail trail) {
  if (entries_.size() >= kMaxEntries) entries_.clear();
  auto it = entries_.find(Probe{from, kind, name});
  if (it != entries_.end()) {
    it->second = Entry{found, std::move(trail)};
    return;
  }
  entries_.emplace(Key{from, kind, std::string(name)}, Entry{found, std::move(trail)});
}

}  // namespace host
