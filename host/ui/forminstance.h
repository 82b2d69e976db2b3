// An open form: its object tree, mode, focus, data model, table frames and
// the state of a modal wait on it.
//
// A `FormInstance` is made by `Form::open` and owned by its session until
// `Form::close`; after that it is kept (closed) until the outermost event
// ends, so that a handler of the closing form can finish safely. Handles
// (`UIObject`, `Form`) hold weak references and treat a closed form as gone.
// Runtime code (host/ui/*.cpp) works on instances; scripts use the handles.
//
// Threads: one thread per session; sessions share only the Windows routines
// (host/winapi). Everything here is used from its session's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/data/datamodel.h"
#include "host/ui/fieldedit.h"
#include "host/ui/form.h"
#include "host/ui/names.h"
#include "host/ui/object.h"

namespace host {

class Session;
class TableFrame;

class FormInstance {
 public:
  FormInstance(Session& session, FormSpec spec, int handle);
  ~FormInstance();
  FormInstance(const FormInstance&) = delete;
  FormInstance& operator=(const FormInstance&) = delete;

  Session& session;
  FormSpec spec;      // the tree (spec.root), methods and variables
  std::string title;  // starts as the design's title
  int handle;         // windowHandle: unique across the process (Session::nextWindowHandle)

  bool editing = false;           // edit mode
  bool persistFieldView = false;  // EditEnterPersistFieldView / Exit
  bool opening = false;           // open handlers and the first arrival run
  bool closed = false;

  std::weak_ptr<Object> focus;  // the object that holds this form's focus
  Key focusKey;                 // the record under the focus when it arrived
  FieldEdit fieldEdit;          // the focused field edited in place, if any
  // The find under way (Ctrl+F, or typing in a list that finds as the user
  // types): the text so far and the field whose column it is looked for in.
  struct Finding {
    bool active = false;
    std::string text;
  } finding;

  // Modal wait.
  int waiting = 0;      // nested waits running on this form
  bool returned = false;
  Value returnValue;

  std::unique_ptr<DataModel> dataModel;            // null without tables
  // readAt: the database's change stamp when the frames last read for a
  // refresh (Session::refresh); none before the first.
  std::optional<uint64_t> readAt;
  std::vector<std::unique_ptr<TableFrame>> frames;  // in tree order
  NameCache names;  // the objects named by handlers (host/ui/names.h)

  Object& root() const { return *spec.root; }
  Object* focusObject() const;

  // build: marks every node as this form's, clones the live records of
  // each table frame. Called once, before the open events.
  void build();
  // frameOf: the table frame state of a TableFrame object, or null.
  TableFrame* frameOf(const Object* tableFrame) const;
  // frameHolding: the table frame that holds `o` (o itself when it is a
  // table frame), or null for objects outside table frames.
  TableFrame* frameHolding(const Object* o) const;
  // refill: every bound table frame reads its rows again (after a change
  // of the data, and to show what other users posted); frames whose range
  // changed go back to their first record.
  void refill();
  // follows: the records of `table` follow the current record of `master`
  // (it is `master`, or a detail or lookup of it at any depth).
  bool follows(std::string_view table, std::string_view master) const;
};

// formOf: the open instance holding `o`; null when o belongs to no open form.
FormInstance* formOf(const Object* o);

}  // namespace host
