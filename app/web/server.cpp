/*
 * Serves each browser tab its own session over HTTP or HTTPS. A sign-in gives the browser a cookie
 * and its page a token; a request then finds its tab through `tabFor`, hands an input to the tab
 * and replies with the state that comes back. Library threads run the handlers and event streams,
 * while one thread clears away finished tabs and another passes on commits. `mutex_` guards the
 * sign-ins and the tabs, and `usersLock_` the users' store. Waiting for a session is done on a
 * shared pointer after `mutex_` is let go, or one slow tab would hold up the rest.
 */
#include "app/web/server.h"

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "app/frontend/program.h"
#include "app/web/assets.h"

namespace web {

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The text of the 413 reply below names this limit as 64 KiB, so the two must change together.
constexpr size_t kMaxBody = 64 * 1024;
constexpr size_t kMaxSignIns = 1024;
constexpr auto kReplyWait = 15s;
constexpr const char* kSessionCookie = "deals_session";
constexpr const char* kSignInCookie = "deals_signin";

std::string htmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // Both kinds of quote are escaped, so a value can also stand inside a quoted attribute.
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// fill: the page `name` with each {{KEY}} replaced by its escaped value.
std::string fill(std::string_view name, const std::vector<std::pair<std::string, std::string>>& values) {
  const Asset* a = asset(name);
  std::string page = a ? std::string(a->body) : std::string();
  // The pairs are applied in order, and a later key also matches inside values already put in. The
  // callers give TOKEN first, so a user named "{{TOKEN}}" is shown as typed and not replaced by
  // the token.
  for (const auto& [key, value] : values) {
    std::string mark = "{{" + key + "}}";
    std::string text = htmlEscape(value);
    // The search goes on after the inserted text; a value containing its own mark would otherwise
    // be replaced for ever.
    for (size_t at = page.find(mark); at != std::string::npos; at = page.find(mark, at + text.size()))
      page.replace(at, mark.size(), text);
  }
  return page;
}

// Walks the header by semicolons: "a=1; deals_signin=ab" gives "a=1" and " deals_signin=ab", whose
// leading space is cut. The name is matched with its "=", so a longer cookie name does not pass.
// The first match wins and a missing cookie gives "".
std::string cookieValue(const httplib::Request& req, const std::string& name) {
  std::string header = req.get_header_value("Cookie");
  size_t at = 0;
  while (at < header.size()) {
    size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    std::string part = header.substr(at, end - at);
    size_t first = part.find_first_not_of(' ');
    if (first != std::string::npos) part = part.substr(first);
    if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
    at = end + 1;
  }
  return "";
}

void fault(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  // The JSON library escapes the text, so a message may quote what the request sent.
  res.set_content(json{{"error", text}}.dump(), "application/json");
}

void jsonReply(httplib::Response& res, const std::string& body) { res.set_content(body, "application/json"); }

}  // namespace

Server::Server(host::Host& host, std::unique_ptr<host::Store> users, ServeOptions options)
    : host_(host), usersStore_(std::move(users)), options_(std::move(options)) {}

// A std::thread still joinable when destroyed ends the program, so the threads must be joined
// before the members go.
Server::~Server() { stop(); }

int Server::tabs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(tabs_.size());
}

bool Server::start(std::string& error) {
  tls_ = !options_.certFile.empty();
  if (tls_) {
    auto ssl = std::make_unique<httplib::SSLServer>(options_.certFile.c_str(), options_.keyFile.c_str());
    if (!ssl->is_valid()) {
      error = "the TLS certificate or key could not be read";
      return false;
    }
    http_ = std::move(ssl);
  } else {
    http_ = std::make_unique<httplib::Server>();
  }
  // Every open tab keeps one thread on its event stream; the others serve
  // the requests.
  size_t threads = static_cast<size_t>(options_.maxSessions) * 2 + 8;
  // 20 sessions give 48 threads: 20 for the streams and 28 for requests, some of which wait for a
  // session's reply. The library owns the pool and deletes it.
  http_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  http_->set_payload_max_length(kMaxBody);
  http_->set_keep_alive_timeout(5);
  http_->set_keep_alive_max_count(1000);
  http_->set_tcp_nodelay(true);  // a state goes out at once, not after the peer's delayed ack
  // The handlers are registered before the listening thread starts, so no request arrives without
  // its route.
  routes();
  // Binding happens here and not in the serving thread, so a port in use is reported to the caller
  // and `port()` is right once start returns.
  if (options_.port == 0) port_ = http_->bind_to_any_port(options_.address);
  else port_ = http_->bind_to_port(options_.address, options_.port) ? options_.port : -1;
  if (port_ <= 0) {
    error = "cannot listen on " + options_.address + ":" + std::to_string(options_.port);
    return false;
  }
  // Set before the threads start: the ticker, the watcher and the event streams all end as soon as
  // they see it false.
  running_ = true;
  serving_ = std::thread([this] { http_->listen_after_bind(); });
  // A stop before the library's loop runs would be lost: wait for it.
  while (!http_->is_running()) std::this_thread::sleep_for(1ms);
  ticking_ = std::thread([this] { tick(); });
  watching_ = std::thread([this] { watch(); });
  return true;
}

void Server::stop() {
  // Only the first call after a successful start gets past this line. The destructor after an
  // explicit stop, or after a failed start, does nothing.
  if (!running_.exchange(false)) return;
  std::vector<std::shared_ptr<Tab>> ending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, t] : tabs_) {
      // Every tab is told to end before any is waited for. The waiting comes when the pointers are
      // cleared, outside the lock, because handlers still running may need `mutex_`.
      t.tab->end();
      ending.push_back(t.tab);
    }
    tabs_.clear();
    signIns_.clear();
  }
  ending.clear();  // each tab posts, lets its locks go and ends here
  http_->stop();
  // The joins are short: an event stream notices the stop within its 2 s wait, the ticker and the
  // watcher within about 250 ms.
  if (serving_.joinable()) serving_.join();
  if (ticking_.joinable()) ticking_.join();
  if (watching_.joinable()) watching_.join();
}

void Server::refreshTabs() {
  // Held for the whole walk, since handlers add tabs and the ticker erases them.
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [id, t] : tabs_) t.tab->committed();
}

void Server::watch() {
  host::Error e;
  // A store of its own, because this thread spends its time waiting in it; sharing the users'
  // store would hold up sign-ins.
  std::unique_ptr<host::Store> store = host::openStore(host_.database(), e);
  if (!store) return;  // the tabs still read again at every input and lock refresh
  // A PostgreSQL store hears the commits on the tables it has worked on:
  // every table of the database.
  std::vector<std::string> names;
  if (store->tables(names).ok()) {
    host::TableDef def;
    // Called for its effect on the store, so the definition is thrown away and a table that fails
    // is passed over.
    for (const std::string& name : names) (void)store->describe(name, def);
  }
  uint64_t stamp = store->changeStamp();
  while (running_) {
    // Returns the old stamp when 250 ms pass without a commit, which lets the loop look at
    // `running_`. Several commits within one wait cause a single refresh.
    uint64_t now = store->waitForChange(stamp, 250);
    if (now == stamp) continue;
    stamp = now;
    refreshTabs();
  }
}

void Server::tick() {
  while (running_) {
    std::this_thread::sleep_for(250ms);
    auto now = std::chrono::steady_clock::now();
    auto every = std::chrono::milliseconds(options_.lockRefreshMs);
    // Holds the last pointers past the erase, so that no tab is destroyed while `mutex_` is held.
    std::vector<std::shared_ptr<Tab>> gone;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Expired sign-ins go first, so their tabs are found signed out in this same pass.
      std::erase_if(signIns_, [&](const auto& s) { return s.second.expires <= now; });
      for (auto it = tabs_.begin(); it != tabs_.end();) {
        Tab& t = *it->second.tab;
        // A tab without a stream is kept for `closedSeconds`, so a dropped connection can come
        // back. `silent` counts from the last request that went through `tabFor`, pings included,
        // and ends a tab even while its stream is open.
        bool closed = t.streams() == 0 && now - t.streamsGoneSince() > std::chrono::seconds(options_.closedSeconds);
        bool silent = now - t.lastSeen() > std::chrono::seconds(options_.idleSeconds);
        bool signedOut = !signIns_.count(it->second.signIn);
        if (closed || silent || signedOut || t.ended()) {
          t.end();
          gone.push_back(it->second.tab);
          // erase gives the next element, so the increment at the end must be skipped.
          it = tabs_.erase(it);
          continue;
        }
        // Other users' locks are read again while the tab waits, unless an
        // input of its own just did (what they post comes sooner, by the
        // watcher).
        if (t.recheck() || now - t.lastRead() >= every) t.refresh();
        ++it;
      }
    }
    gone.clear();  // outside the lock: each waits for its session to end
  }
}

// The caller must hold `mutex_` and keep it while using the result, which points into `signIns_`.
// Expiry is tested here too, since the ticker removes an old entry only on its next round. Use
// does not extend a sign-in.
const Server::SignIn* Server::signedIn(const httplib::Request& req, std::string* cookie) {
  std::string c = cookieValue(req, kSessionCookie);
  if (c.empty()) return nullptr;
  auto it = signIns_.find(c);
  if (it == signIns_.end() || it->second.expires <= std::chrono::steady_clock::now()) return nullptr;
  if (cookie) *cookie = c;
  return &it->second;
}

// Null means the error reply is already written and the handler only has to return. The checks run
// from sign-in to token to tab, and a tab of another sign-in gets the same 404 as one that does
// not exist. The shared pointer keeps the tab alive after the lock is gone, even if the ticker
// erases it meanwhile.
std::shared_ptr<Tab> Server::tabFor(const httplib::Request& req, httplib::Response& res, const std::string& id,
                                    bool changing, const std::string& bodyToken) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string cookie;
  const SignIn* s = signedIn(req, &cookie);
  if (!s) {
    fault(res, 401, "Not signed in");
    return nullptr;
  }
  // The header wins over the body's token. Requests that only read pass `changing` as false and
  // need the cookie alone.
  std::string token = req.has_header("X-Deals-Token") ? req.get_header_value("X-Deals-Token") : bodyToken;
  if (changing && !sameSecret(token, s->token)) {
    fault(res, 403, "The request carries no valid anti-forgery token");
    return nullptr;
  }
  auto it = tabs_.find(id);
  if (it == tabs_.end() || it->second.signIn != cookie) {
    fault(res, 404, "No such tab; it may have ended");
    return nullptr;
  }
  it->second.tab->seen();
  return it->second.tab;
}

void Server::signInPage(httplib::Response& res, int status, const std::string& message) {
  // The same token goes into a cookie and into the form, and signIn requires the two to agree, so
  // the server stores nothing for people who have not signed in. Opening the page again replaces
  // the cookie, and a form from the earlier page is then answered with a fresh one.
  std::string token = randomToken();
  res.status = status;
  res.set_header("Set-Cookie", std::string(kSignInCookie) + "=" + token +
                                   "; Path=/signin; HttpOnly; SameSite=Strict; Max-Age=900" + (tls_ ? "; Secure" : ""));
  res.set_content(fill("signin.html", {{"TOKEN", token}, {"MESSAGE", message}}), "text/html; charset=utf-8");
}

void Server::signIn(const httplib::Request& req, httplib::Response& res) {
  std::string token = req.get_param_value("token");
  if (!sameSecret(token, cookieValue(req, kSignInCookie)))
    return signInPage(res, 403, "The sign-in page was out of date; please sign in again.");
  std::string name = req.get_param_value("name");
  std::string password = req.get_param_value("password");
  std::string byAddress = "address:" + req.remote_addr;
  std::string byUser = "user:" + name;
  // Both keys must be free, so the longer wait counts. Asked before the password is checked, so a
  // refused try costs no hashing.
  auto wait = std::max(throttle_.wait(byAddress), throttle_.wait(byUser));
  if (wait.count() > 0) {
    // Rounded up to whole seconds: 1200 ms gives 2199 / 1000 = 2, and a short rest is shown as 1,
    // not 0.
    auto seconds = std::to_string((wait.count() + 999) / 1000);
    return signInPage(res, 429, "Too many failed sign-ins. Try again in " + seconds + " seconds.");
  }
  bool ok;
  {
    // The store serves one thread at a time. The slow hash runs under this lock and not under
    // `mutex_`, so open tabs carry on during a sign-in.
    std::lock_guard<std::mutex> lock(usersLock_);
    Users users(*usersStore_);
    ok = users.check(name, password);
  }
  if (!ok) {
    throttle_.failed(byAddress);
    throttle_.failed(byUser);
    return signInPage(res, 401, "The name or the password is wrong.");
  }
  throttle_.succeeded(byAddress);
  throttle_.succeeded(byUser);
  // A new value is drawn only after the password was accepted; nothing the browser sent becomes
  // the session's cookie.
  std::string cookie = randomToken();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (signIns_.size() >= kMaxSignIns)
      return signInPage(res, 503, "The server has as many sign-ins as it takes; try again later.");
    // The second token is the anti-forgery one. It is written into the page for its scripts to
    // send back, while the cookie is HttpOnly and out of their reach.
    signIns_[cookie] = SignIn{name, randomToken(), std::chrono::steady_clock::now() + std::chrono::seconds(options_.signInSeconds)};
  }
  res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + cookie + "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" +
                                   std::to_string(options_.signInSeconds) + (tls_ ? "; Secure" : ""));
  // 303 makes the browser fetch the next page with GET, so reloading it does not post the password
  // again.
  res.set_redirect("/", 303);
}

void Server::routes() {
  httplib::Server& h = *http_;
  // Set in one place for all routes. The pages contain tokens, hence no-store. The policy has no
  // exception for inline scripts, so the page's code must stay in its own file.
  h.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; img-src 'self' data:; style-src 'self'; frame-ancestors 'none'; form-action 'self'");
  });
  // The library calls this for error statuses, including those set by `fault`. The test for an
  // empty body keeps the messages the handlers wrote.
  h.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.status == 413) fault(res, 413, "The request is larger than the server takes (64 KiB)");
    else if (res.body.empty()) fault(res, res.status, "No such page");
  });

  h.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
    // Held until the page is filled in, because `s` points into the map.
    std::lock_guard<std::mutex> lock(mutex_);
    const SignIn* s = signedIn(req);
    if (!s) return res.set_redirect("/signin", 303);
    res.set_content(fill("app.html", {{"TOKEN", s->token}, {"USER", s->user}}), "text/html; charset=utf-8");
  });
  h.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  h.Get("/signin", [this](const httplib::Request&, httplib::Response& res) { signInPage(res, 200, ""); });
  h.Post("/signin", [this](const httplib::Request& req, httplib::Response& res) { signIn(req, res); });
  h.Post("/signout", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string cookie;
    const SignIn* s = signedIn(req, &cookie);
    if (s && sameSecret(req.get_param_value("token"), s->token)) signIns_.erase(cookie);  // the ticker ends its tabs
    res.set_header("Set-Cookie", std::string(kSessionCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
    res.set_redirect("/signin", 303);
  });
  // The page's scripts and styles: only the files built into the program.
  for (const char* name : {"app.js", "app.css"}) {
    // Capturing the bare pointer is enough: the names are string literals and live as long as the
    // program.
    h.Get(std::string("/") + name, [name](const httplib::Request&, httplib::Response& res) {
      const Asset* a = asset(name);
      res.set_content(std::string(a->body), std::string(a->type).c_str());
    });
  }

  h.Post("/api/tab", [this](const httplib::Request& req, httplib::Response& res) {
    // With false as the third argument a malformed body gives a discarded value instead of an
    // exception. That is not an object, so the default form is opened.
    json body = json::parse(req.body, nullptr, false);
    std::string form = body.is_object() && body.contains("form") && body["form"].is_string() ? body["form"] : "tabswitch";
    // Only these three names reach formPath, so a request cannot choose another path.
    if (form != "tabswitch" && form != "deals" && form != "investors")
      return fault(res, 400, "Unknown form \"" + form + "\"");
    std::shared_ptr<Tab> tab;
    std::string id = randomToken();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      std::string cookie;
      const SignIn* s = signedIn(req, &cookie);
      if (!s) return fault(res, 401, "Not signed in");
      // The sign-in and token checks of `tabFor` are repeated here, since there is no tab to look
      // up yet.
      if (!sameSecret(req.get_header_value("X-Deals-Token"), s->token))
        return fault(res, 403, "The request carries no valid anti-forgery token");
      // Counting and inserting happen under one hold of the lock, so two requests cannot both take
      // the last place.
      if (static_cast<int>(tabs_.size()) >= options_.maxSessions)
        return fault(res, 503,
                     "The server has as many sessions open as it takes (" + std::to_string(options_.maxSessions) +
                         "); close another tab or try again later");
      tab = std::make_shared<Tab>(host_, hostLock_, s->user, frontend::formPath(form));
      tabs_[id] = OpenTab{tab, cookie};
    }
    // Starting and waiting are done without the lock; the first state may take up to 15 s.
    tab->start();
    uint64_t version = 0;
    Tab::Text state = tab->waitState(0, kReplyWait, version);
    if (!state) return fault(res, 503, "The session did not start in time");
    // The state is JSON already and is joined in as text; the id is hex digits and needs no
    // escaping.
    jsonReply(res, "{\"tab\":\"" + id + "\",\"state\":" + *state + "}");
  });

  h.Post("/api/input", [this](const httplib::Request& req, httplib::Response& res) {
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("tab") || !body["tab"].is_string() || !body.contains("kind") ||
        !body["kind"].is_string())
      return fault(res, 400, "An input names its tab and its kind");
    std::shared_ptr<Tab> tab = tabFor(req, res, body["tab"], true);
    if (!tab) return;
    std::string kind = body["kind"];
    Request r;
    if (kind == "key") {
      std::string name = body.value("key", "");
      std::optional<frontend::TermInput> k = frontend::keyByName(name);
      if (!k) return fault(res, 400, "Unknown key \"" + name + "\"");
      // A quit key ends this tab only, not the server, and is answered at once without waiting for
      // the session.
      if (k->intent == frontend::Intent::Quit) {
        tab->end();
        return jsonReply(res, R"({"ended":true})");
      }
      r.kind = Request::Kind::Key;
      r.key = k->key;
    } else if (kind == "click") {
      r.kind = Request::Kind::Click;
      // A click names its object and form instead of a position, and the page itself says whether
      // it was a double click.
      r.name = body.value("name", "");
      r.form = body.value("form", 0);
      r.twice = body.value("twice", false);
      if (r.name.empty()) return fault(res, 400, "A click names its object");
    } else if (kind == "answer") {
      r.kind = Request::Kind::Answer;
      r.name = body.value("answer", "");
      if (r.name != "Yes" && r.name != "No" && r.name != "OK")
        return fault(res, 400, "The answer must be Yes, No or OK");
    } else if (kind == "clipboard") {
      r.kind = Request::Kind::Clipboard;
      if (!body.contains("text") || !body["text"].is_string()) return fault(res, 400, "A clipboard input carries its text");
      r.name = body["text"];
    } else {
      return fault(res, 400, "Unknown input \"" + kind + "\"");
    }
    // Waits up to 15 s for the session to handle the input. No lock is held, so other tabs are
    // served meanwhile.
    Tab::Text state = tab->send(std::move(r), kReplyWait);
    if (!state) return fault(res, 503, "The session is still busy with an earlier input");
    jsonReply(res, *state);
  });

  h.Get("/api/dump", [this](const httplib::Request& req, httplib::Response& res) {
    std::shared_ptr<Tab> tab = tabFor(req, res, req.get_param_value("tab"), false);
    if (!tab) return;
    Request r;
    r.kind = Request::Kind::Dump;
    // The dump is asked for through the same `send` as an input, so the session answers it in its
    // own turn.
    Tab::Text dump = tab->send(std::move(r), kReplyWait);
    if (!dump) return fault(res, 503, "The session is still busy with an earlier input");
    jsonReply(res, *dump);
  });

  // The tab's clipboard, for the page to hand to the browser's after the
  // session put text there (the state's "clip" moved).
  h.Get("/api/clipboard", [this](const httplib::Request& req, httplib::Response& res) {
    std::shared_ptr<Tab> tab = tabFor(req, res, req.get_param_value("tab"), false);
    // Clipboard text may hold bytes that are not UTF-8, on which dump would throw by default; they
    // are replaced instead.
    if (tab) jsonReply(res, json{{"text", tab->copied()}}.dump(-1, ' ', false, json::error_handler_t::replace));
  });

  h.Post("/api/ping", [this](const httplib::Request& req, httplib::Response& res) {
    json body = json::parse(req.body, nullptr, false);
    // A missing tab becomes "", which matches no id, so it ends as the usual 404. Otherwise the
    // ping's effect is the `seen()` inside `tabFor`.
    std::string id = body.is_object() && body.contains("tab") && body["tab"].is_string() ? body["tab"] : "";
    if (tabFor(req, res, id, true)) res.status = 204;
  });

  // A page that closes says so (navigator.sendBeacon: its token travels in
  // the body, a beacon cannot set headers).
  h.Post("/api/close", [this](const httplib::Request& req, httplib::Response& res) {
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("tab") || !body["tab"].is_string() || !body.contains("token") ||
        !body["token"].is_string())
      return fault(res, 400, "A close names its tab and token");
    std::shared_ptr<Tab> tab = tabFor(req, res, body["tab"], true, body["token"]);
    if (!tab) return;
    tab->end();
    res.status = 204;
  });

  h.Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) {
    std::shared_ptr<Tab> tab = tabFor(req, res, req.get_param_value("tab"), false);
    if (!tab) return;
    // Paired with streamClosed in the last callback, which the library runs when the stream ends.
    // The ticker reads this count, so a missing close would keep an abandoned tab until its idle
    // limit.
    tab->streamOpened();
    // The provider is called again for each message, so the last version sent must outlive a call.
    // Starting at 0 sends the current state to a page that has just connected.
    auto last = std::make_shared<uint64_t>(0);
    res.set_chunked_content_provider(
        "text/event-stream",
        [tab, last, this](size_t, httplib::DataSink& sink) {
          if (!running_) return false;
          uint64_t version = 0;
          // Gives null when nothing new came for 2 s. The stream then sends a line beginning with
          // a colon, which browsers ignore as a comment, and the write shows whether the browser
          // is still there.
          Tab::Text state = tab->waitState(*last, 2s, version);
          std::string message;
          if (state) {
            *last = version;
            // A line break ends a data field in an event stream, so the state must be JSON on a
            // single line.
            message = "data: " + *state + "\n\n";
          } else {
            message = ": alive\n\n";
          }
          if (!sink.write(message.data(), message.size())) return false;
          // Checked after the write, so the message in hand still reaches the page before the
          // stream is closed.
          if (tab->ended()) sink.done();
          return true;
        },
        [tab](bool) { tab->streamClosed(); });
  });
}

}  // namespace web
