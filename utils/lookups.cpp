// Cross-reference links: the records of a many-to-many relation, each
// holding a master key and a detail key, added through a lookup dialog
// (smartLookupAdd, uniqueLookupAdd) and deleted after a question
// (smartLookupDelete).
//
// Design note: adding a link, through the caller's cross-reference cursor.
//   not in edit mode -> "Warning", false, no dialog.
//   the lookup exchange; no accepted reply from THIS exchange -> false.
//   edit [edit()] -> INSERTING [insertRecord()] -> FILLED [field writes;
//   uniqueLookupAdd draws a number here, under the counter's lock] ->
//   POSTED [postRecord(); the record stays locked] -> UNLOCKED
//   [unlockRecord(); the result becomes true] -> end [endEdit()].
//   Any failure after the insert discards the unposted record
//   [deleteRecord()] and ends edit mode; the result stays false.
//   Two users who link the same pair meet at the post: the second post
//   fails on the key ("Key violation") and leaves no record.
//   The master key is read afresh from the form's data model on each call;
//   when it cannot be read, the host's error is shown and nothing is linked.
//   A field write that the cursor refuses is shown the same way and links
//   nothing: a link is never posted without its keys.
#include <string>

#include "host/data/datamodel.h"
#include "utils/dialog.h"
#include "utils/utils.h"

namespace utils {

namespace {

// readKey: a field of the current record of `table` in the data model of
// `self`'s form, into a fresh value (never one left from an earlier call).
// False, with the host's error pending, when it cannot be read; a current
// record that is blank reads as a value that holds nothing.
bool readKey(host::Session& s, const UIObject& self, const std::string& table, const std::string& field,
             host::Value& out) {
  out = host::Value();
  host::DataModel* dm = host::dataModelOf(self);
  if (dm == nullptr) {
    s.fail(host::Error{host::err::NotAttached, "The calling object's form has no data model"});
    return false;
  }
  return dm->dmGet(table, field, out);
}

// readMasterKey: readKey for the master key of a new link, which must hold
// a value: a blank master record has no key to link to.
bool readMasterKey(host::Session& s, const UIObject& self, const std::string& table, const std::string& field,
                   host::Value& out) {
  if (!readKey(s, self, table, field, out)) return false;
  if (out.isAssigned()) return true;
  s.fail(host::Error{host::err::NoRecord, "There is no current record in \"" + table + "\" to link to"});
  return false;
}

// The two add operations differ only in how they fill the new record.
enum class AddKind { Smart, Unique };

}  // namespace

// addLink: the common road of smartLookupAdd and uniqueLookupAdd.
static bool addLink(Utils& lib, host::Session& s, UIObject& self, AddKind kind, const std::string& lookupForm,
                    const TCursor& tcXRefTable, const std::string& Mastertable, const std::string& MasterIndex,
                    const std::string& detailIndexField, const std::string& typeRefField,
                    parameters& receivedParms, parameters& sendingParms) {
  bool result = false;
  // The messages name XRefTable as initLib last set it when they are shown:
  // a form may configure the library again while the dialog waits.
  auto xrefName = [&lib] { return lib.state.XRefTable.valueOr(""); };

  if (!self.isEdit()) {
    s.msgInfo("Warning", "You must be in Edit Mode to add a record.");
    return false;
  }

  host::Form lookup;
  parameters reply;
  if (!dialog::exchange(s, lookup, sendingParms, receivedParms, reply, lookupForm, false)) return false;
  if (!dialog::accepted(reply)) return false;

  TCursor tc = tcXRefTable;  // the caller's cursor itself: the handle is copied
  if (!tc.edit()) {
    s.msgStop("Edit Error", "Could not edit table " + xrefName());
    return false;
  }

  if (!tc.insertRecord()) {
    s.msgInfo("Insert Error", "Insert on Xref table failed.");
  } else {
    bool filled = false;
    host::Value masterKey;
    if (!readMasterKey(s, self, Mastertable, MasterIndex, masterKey) || !tc.set(MasterIndex, masterKey)) {
      s.errorShow();
    } else if (kind == AddKind::Smart) {
      filled = tc.set(detailIndexField, host::Value(reply.at(TitleParm)));
      if (!filled) s.errorShow();
    } else if (!tc.set(typeRefField, host::Value(reply.at(TitleParm)))) {
      s.errorShow();
    } else {
      receivedParms.set(TitleParm, reply.at(selectParm));
      const std::string key = lib.generateKey(self, receivedParms);
      if (!key.empty()) {
        filled = tc.set(detailIndexField, host::Value(key));
        if (!filled) s.errorShow();
      }
    }

    if (!filled) {
      tc.deleteRecord();
    } else if (!tc.postRecord()) {
      s.msgInfo("Key violation", reply.at(selectParm) + " is already assigned to this Deal.");
      tc.deleteRecord();
    } else if (!tc.unlockRecord()) {
      s.errorShow();
    } else {
      result = true;
    }
  }

  if (!tc.endEdit()) s.msgStop("EndeditError", xrefName() + " edit could not be ended");
  return result;
}

bool Utils::smartLookupAdd(UIObject& self, const std::string& lookupForm, const TCursor& tcXRefTable,
                           const std::string& Mastertable, const std::string& MasterIndex,
                           const std::string& detailIndexField, parameters& receivedParms,
                           parameters& sendingParms) {
  return addLink(*this, session_, self, AddKind::Smart, lookupForm, tcXRefTable, Mastertable, MasterIndex,
                 detailIndexField, "", receivedParms, sendingParms);
}

bool Utils::uniqueLookupAdd(UIObject& self, const std::string& lookupForm, const TCursor& tcXRefTable,
                            const std::string& Mastertable, const std::string& MasterIndex,
                            const std::string& detailIndexField, const std::string& typeRefField,
                            const TCursor& ptcNextID, parameters& receivedParms, parameters& sendingParms) {
  if (ptcNextID.isAssigned() && !state.tcNextID.attach(ptcNextID)) session_.errorShow();
  return addLink(*this, session_, self, AddKind::Unique, lookupForm, tcXRefTable, Mastertable, MasterIndex,
                 detailIndexField, typeRefField, receivedParms, sendingParms);
}

bool Utils::smartLookupDelete(UIObject& self, const std::string& MasterIndex, const std::string& detailIndexField,
                              const TCursor& tcXRefTable, const std::string& xRefTable,
                              const std::string& strDeleteObject, const std::string& strMasterObject) {
  host::Session& s = session_;
  if (!self.isEdit()) {
    s.msgInfo("Warning", "You must be in Edit Mode to delete a record");
    return false;
  }
  if (s.msgQuestion("Delete " + strDeleteObject,
                    "Delete " + strDeleteObject + " for " + strMasterObject + " only: are you sure?") != "Yes")
    return false;

  // From here the result is true, whatever follows.
  host::Value masterKey, detailKey;
  TCursor tc = tcXRefTable;
  if (!readKey(s, self, xRefTable, MasterIndex, masterKey) || !readKey(s, self, xRefTable, detailIndexField, detailKey) ||
      !tc.qlocate(masterKey, detailKey)) {
    s.msgStop("QLocate Error", "Could not qlocate XRef record in tcXRefTable tcursor");
    return true;
  }
  if (!tc.edit()) {
    s.msgStop("Edit Error", "Could not edit tcXreftable " + xRefTable);
    return true;
  }
  if (!tc.lockRecord()) {
    s.msgStop("Lock Error", "This tcXRefTable record is locked and cannot currently be deleted in " + xRefTable);
  } else if (!tc.deleteRecord()) {
    s.msgStop("Delete Error", "Delete failed on tcXRefTable " + xRefTable);
  }
  if (!tc.endEdit()) s.msgStop("EndEdit Error", "tcXrefTable edit could not be ended " + xRefTable);
  return true;
}

}  // namespace utils
