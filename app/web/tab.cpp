#include "app/web/tab.h"

#include <nlohmann/json.hpp>

#include "app/frontend/formview.h"
#include "app/frontend/paint.h"
#include "app/frontend/program.h"
#include "app/frontend/svg.h"
#include "host/ui/event.h"
#include "host/winapi/winapi.h"

namespace web {

using nlohmann::ordered_json;

namespace {

// appendJsonString: `text` as a JSON string. The pictures are most of a
// state and their text is well-formed UTF-8 already (the SVG writer
// re-encodes every character), so only quotes, backslashes and control
// characters need escaping.
void appendJsonString(std::string& out, std::string_view text) {
  static const char* const hex = "0123456789abcdef";
  out.reserve(out.size() + text.size() + text.size() / 16 + 2);
  out += '"';
  size_t run = 0;  // the start of the characters that go as they are
  for (size_t i = 0; i < text.size(); ++i) {
    auto u = static_cast<unsigned char>(text[i]);
    if (u >= 0x20 && u != '"' && u != '\\') continue;
    out.append(text, run, i - run);
    run = i + 1;
    if (u >= 0x20) {
      out += '\\';
      out += static_cast<char>(u);
    } else {
      out += "\\u00";
      out += hex[u >> 4];
      out += hex[u & 15];
    }
  }
  out.append(text, run, text.size() - run);
  out += '"';
}

// The window the tabs open the process's clipboard for.
constexpr winapi::CWORD kClipboardWindow = 0xFFFF;

// clipboardText: the text on the process's clipboard ("" when none, or when
// a window of a session holds the clipboard open).
std::string clipboardText() {
  using namespace winapi;
  std::string text;
  if (!openClipboard(kClipboardWindow)) return text;
  if (CWORD h = getClipboardData(CF_TEXT)) {
    if (CLONG at = globalLock(h)) {
      text.assign(lstrlen(at), '\0');
      lstrcpy(ptr(text), at);
      text.resize(std::char_traits<char>::length(text.c_str()));
      globalUnlock(h);
    }
  }
  closeClipboard();
  return text;
}

// setClipboardText: the process's clipboard emptied and, unless `text` is
// empty, given `text`. Left alone when a window holds it open.
void setClipboardText(const std::string& text) {
  using namespace winapi;
  if (!openClipboard(kClipboardWindow)) return;
  emptyClipboard();
  CWORD h = text.empty() || text.size() + 1 > MaxBlockSize ? 0 : globalAlloc(GMEM_MOVEABLE, static_cast<CLONG>(text.size() + 1));
  if (CLONG at = h ? globalLock(h) : 0) {
    std::string copy = text;
    lstrcpy(at, ptr(copy));
    globalUnlock(h);
    setClipboardData(CF_TEXT, h);
  } else if (h) {
    globalFree(h);
  }
  closeClipboard();
}

}  // namespace

Tab::Tab(host::Host& host, std::mutex& hostLock, std::string user, std::string formPath)
    : host_(host), hostLock_(hostLock), held_(hostLock, std::defer_lock), user_(std::move(user)),
      formPath_(std::move(formPath)) {
  seen();
  streamsGone_ = Clock::now().time_since_epoch().count();
}

Tab::~Tab() {
  end();
  if (thread_.joinable()) thread_.join();
}

void Tab::start() { thread_ = std::thread([this] { run(); }); }

void Tab::run() {
  held_.lock();
  {
    host::Session session(host_, *this);
    session_ = &session;
    session.setUserName(user_);  // the name other users' lock marks show
    host::Form form;
    if (!form.open(session, formPath_)) {
      error_ = "The form could not be opened: " + session.pendingError().text;
    } else {
      host::Input in;
      while (nextInput(in)) in(session);
      // Ending the way F10 does: what is being changed is posted. A record
      // that cannot be posted now (its key taken, say) is given up: the tab
      // that held it is gone.
      if (!frontend::leaveEditMode(session)) error_ = session.pendingError().text;
    }
    session_ = nullptr;
  }  // the session's store closes here and every lock it held goes with it
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
    ordered_json s = {{"ended", true}, {"user", user_}, {"error", error_}};
    state_ = std::make_shared<const std::string>(s.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
    ++version_;
    for (auto& w : waiting_) w->set_value(state_);
    waiting_.clear();
    for (auto& q : queue_)
      if (q.reply) q.reply->set_value(state_);
    queue_.clear();
  }
  setClipboardText("");  // the next tab to hold the host lock finds no text of this one
  held_.unlock();
  finished_ = true;
  changed_.notify_all();
}

Tab::Text Tab::send(Request request, std::chrono::milliseconds timeout) {
  auto reply = std::make_shared<std::promise<Text>>();
  std::future<Text> answer = reply->get_future();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ending_) return nullptr;
    queue_.push_back({std::move(request), reply});
  }
  wake_.notify_all();
  if (answer.wait_for(timeout) != std::future_status::ready) return nullptr;
  return answer.get();
}

void Tab::refresh() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ending_) return;
    for (const Queued& q : queue_)
      if (q.request.kind == Request::Kind::Refresh) return;
    queue_.push_back({Request{}, nullptr});
  }
  wake_.notify_all();
}

Tab::Text Tab::waitState(uint64_t after, std::chrono::milliseconds timeout, uint64_t& version) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] { return version_ > after; })) return nullptr;
  version = version_;
  return state_;
}

void Tab::end() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
}

void Tab::streamOpened() { ++streams_; }

void Tab::streamClosed() {
  if (--streams_ == 0) streamsGone_ = Clock::now().time_since_epoch().count();
}

void Tab::committed() {
  recheckUntil_ = (Clock::now() + std::chrono::milliseconds(600)).time_since_epoch().count();
  refresh();
}

std::string Tab::copied() {
  std::lock_guard<std::mutex> lock(mutex_);
  return copied_;
}

bool Tab::take(Queued& out) {
  clip_ = clipboardText();
  setClipboardText("");
  held_.unlock();
  bool got = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [&] { return ending_ || !queue_.empty(); });
    if (!ending_) {
      out = std::move(queue_.front());
      queue_.pop_front();
      if (out.reply) waiting_.push_back(out.reply);
      got = true;
    }
  }
  held_.lock();
  setClipboardText(clip_);
  return got;
}

std::string Tab::dump() {
  std::string d =
      frontend::dumpState(*session_, status_, shown_).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  shown_.clear();
  return d;
}

void Tab::publish(const host::Box* box) {
  host::Session& s = *session_;
  std::string forms = "[";
  // Other users' locks on the records shown, by the record's full name and
  // the form's place among the open forms: the page marks them.
  ordered_json locks = ordered_json::array();
  int index = 0;
  for (const host::Object* root : frontend::openForms(s)) {
    frontend::walk(*root, [&](const host::Object& o) {
      if (o.cls != host::ObjectClass::Record || frontend::recordOf(o) != &o) return;
      host::RecordLock lock = frontend::lockOf(o);
      if (lock.locked) locks.push_back({{"form", index}, {"record", o.fullName()}, {"holder", lock.holder}});
    });
    ++index;
    if (forms.size() > 1) forms += ',';
    forms += "{\"title\":" +
             ordered_json(frontend::formTitle(*root)).dump(-1, ' ', false, ordered_json::error_handler_t::replace) +
             ",\"svg\":";
    appendJsonString(forms, frontend::svgOf(s, *root));
    forms += '}';
  }
  forms += ']';
  std::string clip = clipboardText();
  if (clip != clip_) {
    clip_ = clip;
    ++clipSerial_;
  }
  const host::Object* active = frontend::activeRoot(s);
  ordered_json state = {{"ended", false},
                        {"user", user_},
                        {"title", active ? ordered_json(frontend::formTitle(*active)) : ordered_json(nullptr)},
                        {"mode", active ? frontend::modeName(*active) : ""},
                        {"status", status_},
                        {"note", frontend::statusNote(s)},
                        {"help", frontend::helpLine(s, 160)},
                        {"locks", locks},
                        {"error", error_},
                        {"clip", clipSerial_},
                        {"box", nullptr}};
  if (box)
    state["box"] = {{"kind", frontend::boxKindName(box->kind)}, {"title", box->title}, {"text", box->text}};
  // Text that is not well-formed UTF-8 (from the data) is shown with
  // replacement characters rather than ending the tab.
  std::string head = state.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  std::lock_guard<std::mutex> lock(mutex_);
  copied_ = clip_;
  if (!state_ || head != lastHead_ || forms != lastForms_) {
    ++version_;
    // {"version": N, the head's members, "forms": [...]}, written once.
    auto text = std::make_shared<std::string>();
    std::string version = std::to_string(version_);
    text->reserve(head.size() + forms.size() + version.size() + 24);
    text->append("{\"version\":").append(version).append(",");
    text->append(head, 1, head.size() - 2);
    text->append(",\"forms\":").append(forms).append("}");
    state_ = std::move(text);
    lastHead_ = std::move(head);
    lastForms_ = std::move(forms);
    changed_.notify_all();
  }
  for (auto& w : waiting_) w->set_value(state_);
  waiting_.clear();
}

host::Input Tab::inputFor(const Request& r) {
  lastRead_ = Clock::now().time_since_epoch().count();
  // Every input runs guarded: an error that escapes the host's own handling
  // is shown on the status line instead of ending the tab.
  auto guarded = [this](std::function<void(host::Session&)> body) -> host::Input {
    return [this, body = std::move(body)](host::Session& s) {
      try {
        body(s);
      } catch (const host::HandlerEnd& e) {
        error_ = e.error.text;
      } catch (const host::Trapped& e) {
        error_ = e.error.text;
      } catch (const std::exception& e) {
        error_ = e.what();
      }
    };
  };
  switch (r.kind) {
    case Request::Kind::Key:
      return guarded([key = r.key](host::Session& s) {
        frontend::refreshRecords(s);
        frontend::deliver(s, key);
      });
    case Request::Kind::Click:
      return guarded([this, r](host::Session& s) {
        std::vector<const host::Object*> open = frontend::openForms(s);
        if (r.form < 0 || r.form >= static_cast<int>(open.size())) return;
        host::Object* target = frontend::findObject(*open[r.form], r.name);
        if (!target) return;
        auto keep = target->shared_from_this();
        frontend::refreshRecords(s);
        frontend::clickOn(s, *target, r.twice);
      });
    default:
      return guarded([this](host::Session& s) {
        if (s.refreshRecords()) recheckUntil_ = 0;
      });
  }
}

bool Tab::nextInput(host::Input& input) {
  while (true) {
    publish(nullptr);
    Queued q;
    if (!take(q)) return false;
    error_.clear();
    if (handledAside(q)) continue;
    if (q.request.kind == Request::Kind::Answer) continue;  // no box is shown: nothing to answer
    input = inputFor(q.request);
    return true;
  }
}

bool Tab::handledAside(const Queued& q) {
  switch (q.request.kind) {
    case Request::Kind::Dump:
      if (q.reply) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase(waiting_, q.reply);
        q.reply->set_value(std::make_shared<const std::string>(dump()));
      }
      return true;
    case Request::Kind::Clipboard:  // the browser's clipboard, handed to the tab's
      setClipboardText(q.request.name);
      clip_ = clipboardText();  // the page has it: no change to tell
      return true;
    default:
      return false;
  }
}

std::string Tab::showBox(const host::Box& box) {
  bool question = box.kind == host::BoxKind::Question;
  std::string none = question ? "No" : "OK";
  while (true) {
    publish(&box);
    Queued q;
    if (!take(q)) {
      shown_.push_back({box, none});
      return none;
    }
    std::string answer;
    if (handledAside(q)) continue;
    if (q.request.kind == Request::Kind::Answer) {
      answer = q.request.name;
    } else if (q.request.kind == Request::Kind::Key) {
      // The box's own keys, as in the terminal.
      const std::string& k = q.request.key.vchar;
      if (k == host::vk::Return) answer = question ? "Yes" : "OK";
      else if (k == host::vk::Escape) answer = none;
      else if (question && (k == "y" || k == "Y")) answer = "Yes";
      else if (question && (k == "n" || k == "N")) answer = "No";
      else if (!question && k == host::vk::Space) answer = "OK";
    }
    if (question && answer != "Yes" && answer != "No") continue;
    if (!question && answer != "OK") continue;
    shown_.push_back({box, answer});
    return answer;
  }
}

}  // namespace web
