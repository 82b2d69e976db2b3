// Forms: designs registered under an alias, open instances, and the `Form`
// handle that scripts use.
//
// A `FormDesign` is code: it builds a form's object tree, handlers, data
// model and methods into a fresh `FormSpec` each time the form opens. The
// `Host` keeps designs by alias path (":WORK:tabswitch"); each session opens
// its own instances. An open form owns its tree, its data model and
// everything its handlers captured.
//
// Design note: form modes and the modal wait.
//   CLOSED --Form::open--> OPEN (view mode): the tree is built, `open` runs
//          on every object (containers before their contents), then the
//          focus arrives on the first tab stop with reason StartupValue.
//   OPEN view <--edit()/endEdit()--> OPEN edit (endEdit posts the records
//          being changed; a failed post keeps edit mode and returns false).
//   OPEN --wait()--> WAITED-ON: the caller is suspended in a nested event
//          loop that handles queued actions and desktop inputs until the
//          form calls `formReturn(v)` (wait() gives v) or inputs run out
//          (wait() gives an unassigned value). The form stays open.
//   OPEN --close()--> CLOSED: handles on it count as attached to nothing.
//
// Threads: one thread per session; sessions share only the Windows routines
// (host/winapi). Everything here is used from its session's thread only.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/data/datamodel.h"
#include "host/ui/object.h"
#include "host/core/value.h"

namespace host {

class Session;

// DynArray: a dynamic array of strings keyed by strings (the parameter sets
// exchanged with dialog forms). Reading a key it does not hold fails.
class DynArray {
 public:
  // get: the value under `key`; false (and `out` unchanged) when absent.
  bool get(const std::string& key, std::string& out) const;
  // at: the value under `key`; ends the handler when absent.
  const std::string& at(const std::string& key) const;
  void set(const std::string& key, std::string value) { items_[key] = std::move(value); }
  bool contains(const std::string& key) const { return items_.count(key) != 0; }
  void remove(const std::string& key) { items_.erase(key); }
  void clear() { items_.clear(); }
  size_t size() const { return items_.size(); }
  const std::map<std::string, std::string>& items() const { return items_; }
  friend bool operator==(const DynArray&, const DynArray&) = default;

 private:
  std::map<std::string, std::string> items_;
};

// A method that a form offers to other scripts (a dialog's getParms).
using FormMethod = std::function<void(UIObject& formSelf, DynArray& parms)>;

struct FormSpec {
  std::shared_ptr<Object> root;  // the form object, with its pages
  std::string title;
  DataModelSpec dataModel;
  std::map<std::string, FormMethod, NameLess> methods;
  std::any vars;  // the form's variables, kept alive with the form
};

using FormDesign = std::function<FormSpec(Session&)>;

class FormInstance;

class Form {
 public:
  Form() = default;

  // open: opens the form registered under `aliasPath` (":ZEBFORMS:DEALMEMO").
  // False with err::FormNotFound when no such form is registered, or
  // err::BadPath when the name would leave its alias directory; nothing
  // opens then.
  bool open(Session& session, std::string_view aliasPath);
  // attach: the open form whose title is `title`; false when none.
  bool attach(Session& session, std::string_view title);
  // attach: the form that holds `self`.
  bool attach(const UIObject& self);
  bool isAssigned() const;

  // wait: the modal wait (see the design note); the value the form returns.
  Value wait();
  // formReturn: ends a wait on this form with `v`.
  void formReturn(const Value& v);
  bool close();

  std::string getTitle() const;
  void setTitle(const std::string& title);
  bool isEdit() const;
  bool edit();
  bool endEdit();
  // cancelChanges: drops every change of the form that is not posted (new
  // records included, their locks given back); what was posted stays.
  void cancelChanges();
  int windowHandle() const;

  // callMethod: runs the form's method `name` (getParms, returnParms) with
  // `parms`; false with err::ObjectNotFound when the form has none.
  bool callMethod(std::string_view name, DynArray& parms);
  // object: `f.fdMemo`: the object of that name in this form.
  UIObject object(std::string_view name) const;
  UIObject root() const;
  // active: the form's active object (the one holding its focus, or the
  // form object itself when nothing in it has the focus).
  UIObject active() const;

  FormInstance* instance() const;
  friend bool operator==(const Form& a, const Form& b) { return a.instance() == b.instance(); }

 private:
  Session* session_ = nullptr;
  std::weak_ptr<FormInstance> f_;
};

}  // namespace host
