// UI objects: the tree of a form, and the handles that scripts use on it.
//
// `Object` is a node of an open form's tree (form, page, field, button,
// text, box, table frame, record, and a labelled field's label and edit
// region). The form owns its nodes; a table frame owns its live records,
// one for each visible row, made from its design record when the form
// opens. Names match without regard to case.
//
// `UIObject` is the script's handle: it is attached to a node (or to
// nothing) and reads and writes the node's properties. A handle never keeps
// a node alive; a handle whose node went away (its form closed) counts as
// attached to nothing. Reading or writing through a handle attached to
// nothing, or naming an object that does not exist, ends the running
// handler with a host error (caught at the dispatch seam).
//
// Handlers: one C++ callable per object and event kind. The object whose
// handler runs is `self`; library methods called from a handler take that
// same `self` as their first argument.
//
// Threads: one thread per session; sessions share only the Windows routines
// (host/winapi). Everything here is used from its session's thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/data/rows.h"
#include "host/ui/event.h"
#include "host/core/value.h"

namespace host {

class DataModel;
class Session;
class FormInstance;
class UIObject;
class TCursor;

// Object classes, as the `class` property reports them.
enum class ObjectClass { Form, Page, Field, Button, Text, Box, TableFrame, Record, Label, EditRegion };
const char* className(ObjectClass c);  // "Form", "Page", "Field", ...

// Display types of a field, as `displayType` reports them.
inline constexpr const char* LabeledField = "LabeledField";
inline constexpr const char* UnlabeledField = "UnlabeledField";
inline constexpr const char* RadioButtonField = "RadioButtonField";
inline constexpr const char* CheckBoxField = "CheckBoxField";

// Colours and frame styles as property values.
inline constexpr const char* White = "White";
inline constexpr const char* Gray = "Gray";
inline constexpr const char* LightGray = "LightGray";  // RGB(192, 192, 192)
inline constexpr const char* Black = "Black";
inline constexpr const char* NoFrame = "NoFrame";
inline constexpr const char* Inside3DFrame = "Inside3DFrame";
inline constexpr const char* Outside3DFrame = "Outside3DFrame";

using Handler = std::function<void(UIObject& self, Event& e)>;

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;  // twips, relative to the container
};

struct NameLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};
// PropLess: names that match as NameLess has them, ordered by length first
// (a quick test for most pairs): for maps that are searched, not listed.
struct PropLess {
  bool operator()(std::string_view a, std::string_view b) const {
    if (a.size() != b.size()) return a.size() < b.size();
    return !sameBytes(a.data(), b.data(), a.size()) && NameLess()(a, b);  // the same letters: the usual case
  }
  using is_transparent = void;
};

class Object : public std::enable_shared_from_this<Object> {
 public:
  Object(ObjectClass cls, std::string name, Rect rect);

  // Building a form (layout code).
  // add: a new last child; returns it.
  Object& add(ObjectClass cls, std::string name, Rect rect);
  // on: sets the handler of `kind`, replacing any earlier one.
  Object& on(EventKind kind, Handler h);
  // set: a property's saved value ("color", "tabStop", "value", ...).
  Object& set(std::string_view prop, Value v);
  // bind: a field shows `field` of `table`; a table frame shows `table`.
  Object& bind(std::string table, std::string field = {});

  ObjectClass cls;
  std::string name;
  Rect rect;
  Object* container = nullptr;
  std::vector<std::shared_ptr<Object>> children;
  std::map<std::string, Value, PropLess> props;
  // handlers: shared with a dispatch that runs one, so that a handler
  // replaced while it runs lives to the end of its run; null or empty: none.
  std::map<EventKind, std::shared_ptr<const Handler>> handlers;
  std::string boundTable;  // table of the data model, or ""
  std::string boundField;  // field of boundTable, or ""

  // Live records: the row this record (or its descendant) shows, -1 for
  // objects outside table frames and for a frame's design record.
  int row = -1;
  FormInstance* form = nullptr;

  Object* child(std::string_view name) const;  // direct child by name
  std::string fullName() const;                // "#PAGE2.#BOX19.LIST_TABLE"
};

class UIObject {
 public:
  UIObject() = default;
  explicit UIObject(Session& session, const std::shared_ptr<Object>& obj);
  // A handle on `obj`, a node of a form's tree (owned by a shared_ptr).
  UIObject(Session& session, Object& obj);

  // attach: binds to the object named by `namePath` (a name or a dotted
  // name path), looked up in the form of `context`: first among the
  // objects that contain `context` (so a field named from inside a record
  // is the field of that record), then in the whole form (a field inside a
  // table frame named from elsewhere is the field in the frame's current
  // record). False with err::ObjectNotFound pending when there is none.
  bool attach(const UIObject& context, std::string_view namePath);
  // attach: the same object as `other`.
  bool attach(const UIObject& other);
  bool isAssigned() const;

  // child: `self.(name)`: the child of this object with that name; for a
  // table frame, that field in its current record. Ends the handler when
  // there is none.
  UIObject child(std::string_view name) const;
  UIObject container() const;

  // Properties. get/set end the handler when the handle is attached to
  // nothing or the object has no such property (err::PropertyNotAvailable).
  Value get(std::string_view prop) const;
  void set(std::string_view prop, Value v);

  std::string name() const;
  std::string fullName() const;
  std::string first() const;  // name of the first child, "" when none
  std::string next() const;   // name of the next sibling, "" when none
  std::string prev() const;   // name of the previous sibling, "" when none
  std::string className() const;

  // moveTo: moves the focus to this object (a record: onto the record
  // itself, without arriving on one of its fields). False when refused.
  bool moveTo() const;
  void postAction(int id) const;  // queued; runs after the current event
  bool action(int id) const;      // runs now, to its end
  bool isEdit() const;            // the form (or table frame) is in edit mode
  bool edit() const;
  bool endEdit() const;
  bool blankRecord() const;  // the record (or the record holding this) is blank
  bool inserting() const;
  bool lockRecord() const;   // locks the record this object shows
  bool unlockRecord() const;
  bool resync(const TCursor& tc) const;  // the table frame moves to tc's record

  Session& session() const;
  Object* object() const;  // null when attached to nothing
  std::shared_ptr<Object> shared() const { return obj_.lock(); }

  friend bool operator==(const UIObject& a, const UIObject& b) { return a.object() == b.object(); }

 private:
  Session* session_ = nullptr;
  std::weak_ptr<Object> obj_;
  Object* raw_ = nullptr;  // what obj_ points at, read only while obj_ has not expired
};

// Event helpers that give handles: the object an action is aimed at, and
// the object a move goes to. False when the event has none.
bool getTarget(const UIObject& self, const Event& e, UIObject& out);
bool getDestination(const UIObject& self, const Event& e, UIObject& out);
// passEvent: hands the event to self's container, as if it had reached it.
void passEvent(const UIObject& self, Event& e);

// dataModelOf: the data model of the form that holds `obj`; null when the
// handle is attached to nothing or the form has no data model.
DataModel* dataModelOf(const UIObject& obj);

}  // namespace host
