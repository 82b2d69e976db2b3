// A record deleted from the keyboard on the application's forms: the deal
// or the investor is named in the question, with the number of its links.
//
// What happens to the links is the database's rule between DEA-INV.DB and
// the record's table (docs/storage.md), read from the catalog at each
// delete:
//   Cascade   the question counts the links; Yes deletes the record, and
//             the store deletes its links with it in one transaction.
//   Restrict  a record with links is not deleted: no question, the store's
//             refusal is shown ("The investor ... is linked to 3 deals and
//             cannot be deleted"); without links the question as above.
//   none      (a database made before the rules) the links are locked
//             before the question, and Yes deletes them, then the record,
//             so that no link is left naming a record that is gone.
#include <string>
#include <utility>
#include <vector>

#include "app/forms/designs.h"
#include "host/data/table.h"
#include "host/store/store.h"
#include "host/ui/session.h"

namespace appforms {

namespace {

constexpr const char* Links = "DEA-INV.DB";

using LinkKey = std::pair<host::Value, host::Value>;

// linkRule: the rule of DEA-INV.DB towards `master`; null when it has none.
// False with the pending error when the table cannot be described.
bool linkRule(host::Session& s, const char* master, host::Reference& out, bool& found) {
  host::TableDef def;
  host::Status st = s.store().describe(Links, def);
  if (!st.ok()) {
    s.fail(st.error);
    return false;
  }
  found = false;
  for (const host::Reference& r : def.references)
    if (host::sameName(r.master, master)) {
      out = r;
      found = true;
    }
  return true;
}

// findLinks: the links whose `field` holds `key`, read through `tc`; with
// `lock` (in edit mode) each is locked. False with the pending error when
// one cannot be locked (another user holds it) or the table cannot be read.
bool findLinks(host::Session& s, const char* field, const host::Value& key, bool lock, host::TCursor& tc,
               std::vector<LinkKey>& out) {
  if (!tc.open(s, Links) || (lock && !tc.edit())) return false;
  if (tc.isEmpty()) return true;
  if (!tc.home()) return false;
  do {
    if (tc.get(field) == key) {
      if (lock && !tc.lockRecord()) return false;
      out.emplace_back(tc.get("Deal Index"), tc.get("Investor Index"));
    }
  } while (tc.nextRecord());
  return true;
}

std::string question(const RecordDelete& rule, const std::string& name, size_t links) {
  std::string q = std::string("Delete the ") + rule.noun + " " + name;
  if (links > 0) q += " and its " + std::to_string(links) + " " + rule.linkNoun + (links == 1 ? "" : "s");
  return q + "?";
}

void release(host::TCursor& tc) {
  if (!tc.isAssigned()) return;
  if (tc.isEdit()) tc.endEdit();
  tc.close();
}

}  // namespace

void confirmDelete(host::UIObject& frame, host::Event& e, const RecordDelete& rule) {
  // Only the user's key asks; a new record and view mode are the host's.
  if (e.id() != host::act::DataDeleteRecord || e.reason() != host::Reason::UserMove) return;
  host::UIObject name = named(frame, rule.nameField);
  if (!frame.isEdit() || name.blankRecord() || name.inserting()) return;
  e.disableDefault();
  host::Session& s = frame.session();
  // remove: the record itself, through the host's own delete (asked no
  // more: this is the form's action, not the user's key).
  auto remove = [&] {
    if (!frame.action(host::act::DataDeleteRecord)) s.errorShow();
  };
  host::Reference ref;
  bool ruled = false;
  if (!linkRule(s, rule.table, ref, ruled)) return s.errorShow();
  const host::Value key = named(frame, rule.keyField).get("value");
  host::TCursor tc;
  std::vector<LinkKey> links;
  if (!findLinks(s, rule.linkField, key, !ruled, tc, links)) {
    s.errorShow();
    release(tc);
    return;
  }
  if (ruled) release(tc);  // the rule's delete reads and locks them itself
  if (ruled && ref.onDelete == host::OnDelete::Restrict && !links.empty()) return remove();  // refused
  if (s.msgQuestion("Delete", question(rule, name.get("value").toString(), links.size())) != "Yes") {
    release(tc);  // No deletes nothing
    return;
  }
  if (!ruled) {
    for (const LinkKey& k : links) {
      if (!tc.qlocate(k.first, k.second) || !tc.deleteRecord()) {
        s.errorShow();
        release(tc);
        return;
      }
    }
    release(tc);
  }
  remove();
}

}  // namespace appforms
