// The browser front end's server: the forms of the application served to
// browsers (`deals serve`), as the terminal draws them, from the same object
// trees.
//
// A browser signs in (auth.h) and gets a session cookie; each tab it opens
// on the page is one host session (tab.h). The page (app/web/static, built
// into the program) shows the tab's state: every open form as the SVG
// writer draws it, the status line, the mode and the box being shown. Keys,
// clicks and answers go to the tab as JSON requests and come back with the
// state after them; what changes without the tab's own input (another
// user's post) is pushed to the page on a server-sent event stream: a
// watcher waits on a connection of its own for any user's commit
// (Store::waitForChange) and has every tab read again at once; other users'
// record locks, which no commit announces, are read again every
// `lockRefreshMs` while a tab waits.
//
// Bounds: request bodies (64 KiB), sign-ins (1024), tabs (`maxSessions`);
// past a bound the request gets a clear error and nothing changes. A tab
// ends the way F10 does when its page closes (its event stream goes away
// for 3 seconds), when it is silent for `idleSeconds` (the page pings every
// 2 seconds), at sign-out and at shutdown.
//
// Thread rule: the HTTP library serves requests on its own threads; they
// touch only the maps below (under `mutex_`) and the tabs' thread-safe
// calls. Host code runs on the tabs' threads under `hostLock_`. The watcher
// thread uses only its own store (no host code) and the tabs' refresh().
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/web/auth.h"
#include "app/web/tab.h"
#include "host/ui/session.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace web {

struct ServeOptions {
  std::string db;                       // as the terminal's --db ("": the per-user directory)
  bool create = false;                  // a new sample database at `db` when there is none
  std::string address = "127.0.0.1";    // to listen on
  int port = 8080;                      // 0: any free port
  std::string certFile, keyFile;        // TLS when both are set
  bool insecureHttp = false;            // plain HTTP on an address other than loopback
  int maxSessions = 64;                 // open tabs at once
  int idleSeconds = 20;                 // a tab silent this long ends
  int closedSeconds = 3;                // a tab whose event stream is gone this long ends
  int lockRefreshMs = 700;              // other users' lock marks are read again this often
  int signInSeconds = 12 * 3600;        // a sign-in (its cookie) lasts this long
};

class Server {
 public:
  // `host` is set up (frontend::prepareHost); `users` holds the user table's
  // store, used under the server's own lock.
  Server(host::Host& host, std::unique_ptr<host::Store> users, ServeOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // start: binds the address and starts serving on threads of its own.
  // False with `error` set when the address cannot be bound or the TLS
  // files cannot be read.
  bool start(std::string& error);
  // port: the port bound (after start).
  int port() const { return port_; }
  // stop: ends every tab the way F10 does and stops serving. Done by the
  // destructor too.
  void stop();

  // tabs: how many tabs are open now.
  int tabs();

 private:
  struct SignIn {
    std::string user;
    std::string token;  // the anti-forgery token of this sign-in
    std::chrono::steady_clock::time_point expires;
  };
  struct OpenTab {
    std::shared_ptr<Tab> tab;
    std::string signIn;  // the cookie of the sign-in that opened it
  };

  void routes();
  void tick();
  // watch: until stop, waits for any user's commit on a store of its own
  // and has every tab read again.
  void watch();
  void refreshTabs();
  // signedIn: the sign-in of the request's cookie; null when there is none
  // or it expired.
  const SignIn* signedIn(const httplib::Request& req, std::string* cookie = nullptr);
  // tabFor: the open tab named `id` of the request's sign-in, with the
  // anti-forgery token checked when `changing`; null with `res` set to the
  // error otherwise.
  std::shared_ptr<Tab> tabFor(const httplib::Request& req, httplib::Response& res, const std::string& id,
                              bool changing, const std::string& bodyToken = "");
  void signInPage(httplib::Response& res, int status, const std::string& message);
  void signIn(const httplib::Request& req, httplib::Response& res);

  host::Host& host_;
  std::unique_ptr<host::Store> usersStore_;
  ServeOptions options_;
  bool tls_ = false;
  std::unique_ptr<httplib::Server> http_;
  std::thread serving_, ticking_, watching_;
  std::atomic<bool> running_{false};
  int port_ = 0;

  std::mutex hostLock_;  // the one lock of host code (tab.h)
  std::mutex usersLock_;
  Throttle throttle_;
  std::mutex mutex_;
  std::map<std::string, SignIn> signIns_;
  std::map<std::string, OpenTab> tabs_;
};

}  // namespace web
