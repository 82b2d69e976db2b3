// The host and its sessions.
//
// `Host` is the process: the aliases (":WORK:" -> a directory) and the form
// designs and library factories registered under alias paths. (What every
// program on a desktop shares, the clipboard, is in host/winapi/winapi.h.) `Session` is
// one user: its desktop, its database connection, its open forms, focus,
// action queue, environment strings, libraries and pending error. Several
// sessions in one process behave as several users.
//
// Design note: the action queue and event dispatch.
//   Every event reaches a handler through `dispatch`, the one seam where
//   handler-ending errors (HandlerEnd) are caught and reported. A handler
//   runs behind a boundary (host/ui/boundary.h), as a library method does:
//   a try block around the event that reached it does not trap its
//   failures.
//   postAction(target, id) appends to the session's queue and returns. The
//   queue is first in, first out. It is drained when the outermost event
//   finishes (a posted action runs after the event that posted it), and by
//   sleep(), which handles every action queued before it began and then
//   returns. action(target, id) runs at once, to its end.
//   A modal wait (Form::wait) is a nested loop: drain the queue, take the
//   next desktop input, repeat until the form returns.
//   Screen updates: delayScreenUpdates(true) holds repaints until the
//   outermost event finishes.
//
// Design note: what a user event reads.
//   The reads of one outermost event (and of one refreshRecords) see one snapshot
//   of the database (Store::holdReads); the store ends it before any write
//   or lock of this user, and the session ends it at the end of the event,
//   before a modal wait takes the next input and before a pause in sleep(),
//   so no snapshot outlives the event or waits on a person.
//   refreshRecords() asks the store whether any user committed since this
//   session's forms last read (Store::changeStamp) and reads them again
//   only then, so a key that changes nothing reads nothing. A lock is no
//   commit: the marks of other users' locks are asked again when the
//   store's lock stamp moved (Store::lockStamp), and those shown as locked
//   at every refresh (a holder that dies lets go without moving it).
//
// Threads: one thread per session; sessions share only the Windows routines
// (host/winapi) and the `Host`, whose aliases and registrations are made
// before any session runs. A session is used from its own thread only.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/ui/boundary.h"
#include "host/ui/callref.h"
#include "host/ui/desktop.h"
#include "host/core/error.h"
#include "host/ui/event.h"
#include "host/ui/form.h"
#include "host/ui/library.h"
#include "host/ui/object.h"
#include "host/store/store.h"
#include "host/data/datasession.h"

namespace host {

class FormInstance;
class TableFrame;
struct RecordChange;

class Host {
 public:
  Host();
  ~Host();

  // alias: ":WORK:" (or "WORK") names `directory`.
  void setAlias(std::string_view alias, std::string directory);
  // aliasDir: the directory of `alias`; false when it is not set.
  bool aliasDir(std::string_view alias, std::string& dir) const;
  // resolve: splits ":ALIAS:name" and checks it: err::FormNotFound for an
  // unknown alias, err::BadPath for a name that would leave the alias
  // directory or name another alias (one holding "..", "/", "\\" or ":").
  // `key` is the upper-cased ":ALIAS:NAME".
  bool resolve(std::string_view aliasPath, std::string& key, Error& error) const;

  void registerForm(std::string_view aliasPath, FormDesign design);
  void registerLibrary(std::string_view aliasPath, LibraryFactory factory);
  const FormDesign* formDesign(const std::string& key) const;
  const LibraryFactory* libraryFactory(const std::string& key) const;

  // database: where sessions open their store: a directory or a PostgreSQL
  // connection string (host/store/store.h). Defaults to the ":WORK:" directory.
  void setDatabase(std::string location) { database_ = std::move(location); }
  std::string database() const;

 private:
  std::map<std::string, std::string> aliases_;
  std::map<std::string, FormDesign> forms_;
  std::map<std::string, LibraryFactory> libraries_;
  std::string database_;
};

class Session final : public DataSession {
 public:
  Session(Host& host, Desktop& desktop);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Host& host() { return host_; }
  Desktop& desktop() { return desktop_; }
  // userName: the name other users are shown as the holder of this user's
  // record locks: the front end gives it (the OS user name in the terminal,
  // the signed-in user's name in a browser); "" until then. Set it before
  // the first lock; it reaches the store at once when it is open already.
  void setUserName(std::string name);
  const std::string& userName() const { return userName_; }
  // store: this user's database connection, opened on first use. Ends the
  // handler when the database cannot be opened.
  Store& store() override;

  // Other users' changes.
  // changeStamp: Store::changeStamp of this user's database: a cheap look
  // (no table read) that moves when any user committed a change.
  uint64_t changeStamp();
  // lockStamp: Store::lockStamp of this user's database: as cheap, and moves
  // when any other user took or let go a record lock.
  uint64_t lockStamp();
  // waitForChange: waits until changeStamp() differs from `since` or
  // `timeoutMs` passed; returns changeStamp(). Blocks this session's
  // thread; a front end that waits on a thread of its own opens a store of
  // its own on `host().database()` and waits on that (Store::waitForChange).
  uint64_t waitForChange(uint64_t since, int timeoutMs);

  // Errors.
  // fail: leaves `e` pending; inside a tryBlock (for a warning: only while
  // warnings are trapped) it throws Trapped instead of returning.
  void fail(Error e) override;
  // raise: an error that ends the handler (HandlerEnd), or Trapped inside a
  // tryBlock.
  [[noreturn]] void raise(Error e) override;
  const Error& pendingError() const { return pending_; }
  int errorCode() const { return pending_.code; }
  void errorTrapOnWarnings(bool on) {
    trapWarnings_ = on;
    if (modeSpy) modeSpy("errorTrapOnWarnings", on);
  }
  bool trappingWarnings() const { return trapWarnings_; }
  // tryBlock: runs `body`; a failure inside it continues at `onFail` (none
  // when empty). Returns false when the body failed.
  bool tryBlock(CallRef<void()> body, CallRef<void()> onFail = {});

  // System procedures.
  void msgInfo(const std::string& title, const std::string& text);
  void msgStop(const std::string& title, const std::string& text);
  std::string msgQuestion(const std::string& title, const std::string& text);
  // message: the status line reads `text` until the next message, or until
  // a user input (key, click, pick) succeeds without a message of its own:
  // a message is about what was just done, so a later success clears it.
  // An input fails when it shows an error, information or stop box.
  void message(const std::string& text);
  const std::string& statusText() const { return statusText_; }
  // failuresShown: how many boxes of an error, information or stop this
  // session has shown (a caller tells by it whether a step failed).
  uint64_t failuresShown() const { return failures_; }
  void errorShow();                       // shows the pending error
  void setMouseShape(MouseShape shape);
  void delayScreenUpdates(bool on);
  bool screenUpdatesDelayed() const { return delayed_; }
  std::string readEnvironmentString(const std::string& key) const;
  void writeEnvironmentString(const std::string& key, const std::string& value);
  const std::map<std::string, std::string>& environment() const { return env_; }
  // sleep: without a duration, handles the queued actions and returns;
  // with one, does the same and then pauses `ms` milliseconds.
  void sleep(int ms = -1);
  std::vector<std::string> enumFormNames() const;  // titles of open forms

  // Events and actions.
  // dispatch: runs `obj`'s handler for `e` (if any), catching HandlerEnd.
  // Returns false when the handler ended with an error.
  bool dispatch(Object& obj, Event& e);
  void postAction(Object& target, int id);
  bool action(Object& target, int id);

  // Focus.
  Object* focus() const;  // the object that holds the focus
  // moveTo: a focus move to `target` (see host/ui/focus.h for the order).
  bool moveTo(Object& target, Reason reason);

  // User input, as a front end delivers it (runs a whole outer event).
  void key(const std::string& vchar, bool ctrl = false, bool shift = false);
  void click(Object& target);
  // doubleClick: a click, then mouseDouble bubbled from `target`; unless a
  // handler disabled the default, a field that can be typed in is then
  // edited in place (host/ui/fieldedit.h).
  void doubleClick(Object& target);
  // type: `text` as keys, one UTF-8 character each.
  void type(const std::string& text);
  void pick(Object& radioField, const std::string& value);

  // Open forms of this session, in opening order.
  const std::vector<std::shared_ptr<FormInstance>>& forms() const { return forms_; }
  FormInstance* activeForm() const;

  // Libraries of this session (weak: a library ends with its last handle).
  std::map<std::string, std::weak_ptr<LibraryState>>& libraries() { return libraries_; }

  int windowHandle(const FormInstance* f) const;

  // Observers for tests and tools: every event delivered to an object (also
  // to objects without a handler for it), every property write, and the
  // switches of its modes.
  std::function<void(const Object&, const Event&)> eventSpy;
  std::function<void(const Object&, const std::string&, const Value&)> propertySpy;
  // modeSpy: every call that switches a mode of the session, in order:
  // ("errorTrapOnWarnings", on) and ("delayScreenUpdates", on).
  std::function<void(const char* procedure, bool on)> modeSpy;

  // outer: runs `f` as one event; when it is the outermost event, the action
  // queue is drained, a screen-update delay ends and the desktop repaints.
  void outer(CallRef<void()> f);

  // refreshRecords: when any user (this one included) committed a change since an
  // open form last read its records, that form's table frames read their
  // rows again and its data model drops the records it kept (a form with
  // changes not yet posted keeps showing them and reads later). Forms with
  // no data model read nothing, and with nothing changed nothing is read.
  // A front end calls it before each input and while idle. Returns whether
  // any form read again.
  bool refreshRecords();

 private:
  friend class FormInstance;
  friend class Form;
  friend class Boundary;
  friend bool moveRecord(Session& session, TableFrame& tf, const RecordChange& change, Reason reason);

  // The host's own operations (host/ui/*.cpp).
  // moveRecord: table frame `tf` changes its current record: a focus move
  // with `reason` when the focus is in the frame, otherwise at once.
  bool moveRecord(TableFrame& tf, const RecordChange& change, Reason reason);
  // drain: runs queued actions until the queue is empty (a modal wait, the
  // end of the outermost event).
  void drain();
  // activate: `f` becomes the form that takes keys and its focus the session's.
  void activate(FormInstance* f);
  // reportError: `e` becomes pending and is shown as a box of kind Error.
  void reportError(const Error& e);
  // closeForm: closes `f`; its instance is kept until the outermost event ends.
  void closeForm(FormInstance* f);
  // nextWindowHandle: a window handle that no other form of any session of
  // the process has: the windows of a desktop share one clipboard, which
  // tells them apart by it (host/winapi/winapi.h).
  static int nextWindowHandle() {
    static std::atomic<int> last{0};
    return ++last;
  }

  Host& host_;
  Desktop& desktop_;
  std::unique_ptr<Store> store_;
  std::string userName_;
  std::string statusText_;  // the status line
  uint64_t messages_ = 0;   // messages given, and boxes that tell of a failure:
  uint64_t failures_ = 0;   // a user input that adds to neither clears the status line
  void userInput(CallRef<void()> f);
  Error pending_;
  bool trapWarnings_ = false;
  int tryDepth_ = 0;
  bool delayed_ = false;
  int eventDepth_ = 0;
  std::map<std::string, std::string> env_;
  std::deque<std::pair<std::weak_ptr<Object>, int>> queue_;
  std::vector<std::shared_ptr<FormInstance>> forms_;
  std::map<std::string, std::weak_ptr<LibraryState>> libraries_;
  std::weak_ptr<FormInstance> active_;
  std::vector<std::shared_ptr<FormInstance>> closed_;  // until the outermost event ends
  bool draining_ = false;
  int readHolds_ = 0;  // events and refreshes under way: reads share a snapshot
  void finishOuter();
  // holdReads/releaseReads: nested; the store holds one snapshot while any
  // is held. freshReads: the snapshot ends (the next read takes a new one).
  void holdReads();
  void releaseReads();
  void freshReads();
  // ReadHold: holds the reads for a scope (when `on`).
  struct ReadHold {
    explicit ReadHold(Session& session, bool on = true) : s(session), held(on) {
      if (held) s.holdReads();
    }
    ~ReadHold() {
      if (held) s.releaseReads();
    }
    ReadHold(const ReadHold&) = delete;
    ReadHold& operator=(const ReadHold&) = delete;
    Session& s;
    bool held;
  };
  bool moveRecordNow(TableFrame& tf, const RecordChange& change, Reason reason);
  void runQueued(std::weak_ptr<Object> target, int id);
};

}  // namespace host
