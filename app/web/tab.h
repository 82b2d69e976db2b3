// A browser tab: one host session, that is one user, with its own focus,
// edit mode, record locks and boxes, run on a thread of its own.
//
// The host is synchronous: a key may open a dialog whose modal wait asks
// the desktop for the next input deep inside the key's handling, and a box
// waits for its answer before the handler goes on. So each tab's session
// runs on its own thread, and `Tab` is its desktop: nextInput and showBox
// wait there for the browser's next request.
//
// Thread rule: every session of the process shares the one host, so host
// code runs under one lock (`hostLock`, owned by the server). A tab's thread
// holds it while it handles an input and lets it go while it waits for the
// browser. Other threads never touch the session: they hand requests in
// (send) and read the published state (a JSON text) out.
//
// The clipboard: the host keeps one clipboard for the process (as a
// desktop's programs share one), but the tabs are different people. So each
// tab has a clipboard of its own: the process's clipboard holds the text of
// the tab whose thread holds the host lock, and is empty while no tab holds
// it (a tab takes its text out before it lets the lock go and puts it back
// when it takes the lock again). Text only: other formats do not survive.
//
// Design note: the tab's life.
//   STARTING --form opened--> WAITING (publishes its state; every request
//     that was waiting for an answer gets that state)
//   WAITING --request--> HANDLING (under the host lock) --> WAITING
//   WAITING in a box --answer--> the handler goes on
//   any --end() (F10, closed tab, silence, sign-out, shutdown)--> ENDING:
//     every wait returns "no input" (a box: No, or OK), the session leaves
//     edit mode (posting what can be posted) and closes its store, which
//     releases every lock --> ENDED (state carries "ended": true)
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/frontend/dump.h"
#include "app/frontend/keys.h"
#include "host/ui/desktop.h"
#include "host/ui/session.h"

namespace web {

// One request from the browser to its tab.
struct Request {
  enum class Kind { Key, Click, Answer, Dump, Refresh, Clipboard };
  Kind kind = Kind::Refresh;
  frontend::KeyPress key;  // Key
  int form = 0;            // Click: which open form (0 = the first)
  std::string name;        // Click: the object's full name; Answer: Yes, No or OK; Clipboard: the text
  bool twice = false;      // Click: a double click
};

class Tab : public host::Desktop {
 public:
  using Clock = std::chrono::steady_clock;
  // A published state (or a dump): shared, never copied on its way to the
  // requests that wait for it.
  using Text = std::shared_ptr<const std::string>;

  // The session opens `formPath` as `user` once start() is called.
  Tab(host::Host& host, std::mutex& hostLock, std::string user, std::string formPath);
  ~Tab() override;  // ends the session and waits for its thread
  Tab(const Tab&) = delete;
  Tab& operator=(const Tab&) = delete;

  void start();

  // send: hands `request` to the session and waits up to `timeout` for the
  // state after it (a Dump: the dump). Null when the tab has ended or the
  // session is still busy after `timeout` (the request stays queued).
  Text send(Request request, std::chrono::milliseconds timeout);
  // refresh: asks the session, without waiting, to read again what other
  // users changed and to publish its state when the picture changed; once:
  // a refresh already queued is not queued again.
  void refresh();
  // committed: another user (or this one) committed a change: refresh now,
  // and again at the server's next ticks until the session's own
  // connection has seen the change too (on PostgreSQL each connection
  // hears a commit's notice on its own, not always before the watcher's).
  void committed();
  // recheck: whether a commit is announced that the session has not read.
  bool recheck() const { return Clock::now().time_since_epoch().count() < recheckUntil_.load(); }

  // waitState: waits up to `timeout` for a state newer than `after`; null
  // when none came.
  Text waitState(uint64_t after, std::chrono::milliseconds timeout, uint64_t& version);

  // copied: the text of the tab's clipboard as of its latest state (whose
  // "clip" counts the times the session put new text there).
  std::string copied();

  // end: asks the session to end the way F10 does; returns at once.
  void end();
  bool ended() const { return finished_; }
  const std::string& user() const { return user_; }

  // Signs of life, for the server's reaper.
  void seen() { lastSeen_ = Clock::now().time_since_epoch().count(); }
  Clock::time_point lastSeen() const { return Clock::time_point(Clock::duration(lastSeen_.load())); }
  // lastRead: when the session last read other users' changes and locks
  // again (every key, click and refresh does).
  Clock::time_point lastRead() const { return Clock::time_point(Clock::duration(lastRead_.load())); }
  void streamOpened();
  void streamClosed();
  int streams() const { return streams_; }
  Clock::time_point streamsGoneSince() const { return Clock::time_point(Clock::duration(streamsGone_.load())); }

  // host::Desktop (on the tab's thread, under the host lock)
  std::string showBox(const host::Box& box) override;
  void status(const std::string& text) override { status_ = text; }
  void mouseShape(host::MouseShape) override {}
  void repaint(host::Session&) override {}
  bool nextInput(host::Input& input) override;

 private:
  struct Queued {
    Request request;
    std::shared_ptr<std::promise<Text>> reply;  // null: nobody waits
  };
  void run();
  // take: lets the host lock go, waits for the next request (or the end),
  // takes the host lock again. False when the tab is ending.
  bool take(Queued& out);
  // publish: builds the state; the requests waiting for it get it.
  void publish(const host::Box* box);
  std::string dump();
  host::Input inputFor(const Request& r);
  // handledAside: a request that is no host input (a dump, the browser's
  // clipboard text) handled at once; false for every other request.
  bool handledAside(const Queued& q);

  host::Host& host_;
  std::mutex& hostLock_;
  std::unique_lock<std::mutex> held_;  // the host lock, as the tab's thread holds it
  std::string user_;
  std::string formPath_;
  host::Session* session_ = nullptr;
  std::thread thread_;

  std::mutex mutex_;  // guards what follows, down to `version_`
  std::condition_variable wake_;     // a request came, or the end
  std::condition_variable changed_;  // a new state was published
  std::deque<Queued> queue_;
  std::vector<std::shared_ptr<std::promise<Text>>> waiting_;
  bool ending_ = false;
  Text state_;
  std::string lastHead_, lastForms_;  // the state's parts as published, to see a change
  uint64_t version_ = 0;
  std::string copied_;  // the clipboard's text, as published

  std::atomic<bool> finished_{false};
  std::atomic<int64_t> lastSeen_{0};
  std::atomic<int64_t> lastRead_{0};
  std::atomic<int64_t> recheckUntil_{0};
  std::atomic<int> streams_{0};
  std::atomic<int64_t> streamsGone_{0};

  // Only on the tab's thread.
  std::string status_;
  std::string error_;  // why the session could not start, or an input failed
  std::vector<frontend::ShownBox> shown_;
  std::string clip_;       // the tab's clipboard text while it does not hold the host lock
  uint64_t clipSerial_ = 0;  // how often the session changed it
};

}  // namespace web
