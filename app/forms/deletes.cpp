// A record deleted from the keyboard on the application's forms: the deal
// or the investor is named in the question, with the number of its links,
// and the links go with it, so that no link is left naming a record that
// is gone.
#include <string>
#include <utility>
#include <vector>

#include "app/forms/designs.h"
#include "host/data/table.h"

namespace appforms {

namespace {

constexpr const char* Links = "DEA-INV.DB";

using LinkKey = std::pair<host::Value, host::Value>;

// lockLinks: the links whose `field` holds `key`, each locked through `tc`
// (in edit mode). False with the pending error when one cannot be locked
// (another user holds it) or the table cannot be read.
bool lockLinks(host::Session& s, const char* field, const host::Value& key, host::TCursor& tc,
               std::vector<LinkKey>& out) {
  if (!tc.open(s, Links) || !tc.edit()) return false;
  if (tc.isEmpty()) return true;
  if (!tc.home()) return false;
  do {
    if (tc.get(field) == key) {
      if (!tc.lockRecord()) return false;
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
  tc.endEdit();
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
  const host::Value key = named(frame, rule.keyField).get("value");
  host::TCursor tc;
  std::vector<LinkKey> links;
  if (!lockLinks(s, rule.linkField, key, tc, links)) {
    s.errorShow();
    release(tc);
    return;
  }
  if (s.msgQuestion("Delete", question(rule, name.get("value").toString(), links.size())) != "Yes") {
    release(tc);  // No deletes nothing
    return;
  }
  for (const LinkKey& k : links) {
    if (!tc.qlocate(k.first, k.second) || !tc.deleteRecord()) {
      s.errorShow();
      release(tc);
      return;
    }
  }
  release(tc);
  // The record itself, through the host's own delete (asked no more: this
  // is the form's action, not the user's key).
  if (!frame.action(host::act::DataDeleteRecord)) s.errorShow();
}

}  // namespace appforms
