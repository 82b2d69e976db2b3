// The name cache of an open form: the objects its handlers named, kept so
// that naming an object again does not search the tree again.
//
// A form instance owns one `NameCache` (FormInstance::names). The lookups
// of host/ui/runtime.h (`lookup`, `findBelow`) and `UIObject::child` ask it
// first and keep in it what they found; nothing else uses it.
//
// Design note: what is cached and when it goes stale.
//   Kept: for each (object asked from, kind of search, name or path) that
//   was found, the object found and the trail of the search: each table
//   frame whose current record the search looked into (a name inside a
//   table frame resolves through its current record), with the frame's
//   current row at that moment. Names that were not found are not kept.
//   Stale answers:
//     1. A record move, a refill, or anything else that changes a frame's
//        current row: every answer whose trail holds that frame under
//        another row. Checked at each use [find]: a trail row that differs
//        from its frame's current row makes the answer unknown, and the
//        caller searches afresh (and keeps the new answer).
//     2. A change of the tree's names or shape: an object added
//        (Object::add) or renamed (the `name` property). Each one empties
//        the cache [clear]. (The live records are made when the form is
//        built, before anything is looked up.)
//   Objects are never taken out of an open form's tree, so an object kept
//   here lives as long as the cache; a form opened again is a new
//   instance with a cache of its own.
//   Guarantee: a cached answer is always the answer a fresh lookup would
//   give. Code that changes objects' names or children in another way
//   calls clear().
//
// Threads: one thread per session; used from its session's thread only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace host {

class Object;
class TableFrame;

class NameCache {
 public:
  // The searches kept apart (one name may give different objects in each).
  enum class Kind { Path, Below, Child };

  // Trail: the frames whose current record a search looked into, each with
  // its current row then.
  using Trail = std::vector<std::pair<const TableFrame*, int>>;

  // find: what a search of `kind` for `name` from `from` found when it was
  // kept; null when nothing is kept for it or the answer went stale (then
  // search afresh and keep()).
  Object* find(const Object* from, Kind kind, std::string_view name) const;
  // keep: `found` is the answer for (from, kind, name), found along `trail`.
  void keep(const Object* from, Kind kind, std::string_view name, Object* found, Trail trail);
  // clear: forgets every answer (the tree's names or shape changed).
  void clear() { entries_.clear(); }

 private:
  struct Probe {
    const Object* from;
    Kind kind;
    std::string_view name;
  };
  struct Key {
    const Object* from;
    Kind kind;
    std::string name;
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(const Probe& p) const;
    size_t operator()(const Key& k) const { return (*this)(Probe{k.from, k.kind, k.name}); }
  };
  struct Same {
    using is_transparent = void;
    static bool same(const Probe& a, const Probe& b);
    bool operator()(const Key& a, const Key& b) const { return same({a.from, a.kind, a.name}, {b.from, b.kind, b.name}); }
    bool operator()(const Probe& a, const Key& b) const { return same(a, {b.from, b.kind, b.name}); }
    bool operator()(const Key& a, const Probe& b) const { return same({a.from, a.kind, a.name}, b); }
  };
  struct Entry {
    Object* found;
    Trail trail;
  };
  // A bound on what is kept: a form's names are few, a script that names
  // ever new paths starts again from empty.
  static constexpr size_t kMaxEntries = 4096;
  std::unordered_map<Key, Entry, Hash, Same> entries_;
};

}  // namespace host
