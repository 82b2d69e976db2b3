// The browser front end's server over real HTTP on loopback: signing in,
// what is refused before and without it, the tabs as host sessions, the
// bounds, and a tab that ends letting its locks go.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "app/forms/sampledb.h"
#include "app/frontend/program.h"
#include "app/web/commands.h"
#include "app/web/server.h"
#include "tests/support/engines.h"
#include "tests/support/tempdir.h"
#ifdef WEB_TESTS_WITH_POSTGRES
#include "testkit/pg_scratch.h"
#endif

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// A browser as the server sees it: its cookies and the page's token.
struct Browser {
  // Name and value alone, without the attributes that followed them in Set-Cookie, ready to be
  // sent back as a Cookie header.
  std::string cookie;  // "deals_session=..."
  std::string token;   // the anti-forgery token of the page
};

std::string cookieFrom(const httplib::Result& r, const std::string& name) {
  // A reply may carry several Set-Cookie headers, so they are searched for the one that begins
  // with the name and "=". The whole header value is returned, attributes included; callers cut it
  // at the first semicolon.
  for (auto [it, end] = r->headers.equal_range("Set-Cookie"); it != end; ++it)
    if (it->second.rfind(name + "=", 0) == 0) return it->second;
  return "";
}

std::string between(const std::string& s, const std::string& before, const std::string& after) {
  size_t a = s.find(before);
  if (a == std::string::npos) return "";
  a += before.size();
  // If `after` does not occur, find gives npos, the length becomes huge and substr returns the
  // rest of the text.
  return s.substr(a, s.find(after, a) - a);
}

// selfSignedCertificate: a new key and a certificate for 127.0.0.1 that it
// signs itself, written as PEM to `certFile` and `keyFile`.
bool selfSignedCertificate(const std::string& certFile, const std::string& keyFile) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  bool ok = key && cert;
  if (ok) {
    // X.509 versions count from zero, so 2 means version 3, the one that may carry extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from a minute ago, so that it already holds when the test connects, and for an hour
    // from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    // The name belongs to the certificate, so it is changed in place and not freed here.
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Issuer and subject are the same name, as in a certificate that signs itself.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // The client connects to an IP address, and a check of the peer looks for that address in this
    // extension.
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
    // The extension goes in before the signature, which covers it. X509_add_ext stores a copy, so
    // `san` still has to be freed below. X509_sign returns the signature's length, 0 on failure.
    ok = san && X509_add_ext(cert, san, -1) && X509_sign(cert, key, EVP_sha256()) > 0;
    X509_EXTENSION_free(san);
  }
  FILE* c = ok ? std::fopen(certFile.c_str(), "w") : nullptr;
  FILE* k = ok ? std::fopen(keyFile.c_str(), "w") : nullptr;
  // The chain stops at the first failure, so PEM_write_X509 is not reached with a file that did
  // not open.
  ok = c && k && PEM_write_X509(c, cert) && PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
  // fclose must not be given null, while the OpenSSL free functions below accept it.
  if (c) std::fclose(c);
  if (k) std::fclose(k);
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

// A `deals serve` in this process on `location`, with a client of its own
// and the users alice and bob.
class Site {
 public:
  void serve(const std::string& location, web::ServeOptions o) {
    // The old server goes before `host_` is replaced further down, because it works on that host.
    // This lets a test call serve() again with other options.
    server_.reset();
    o.db = location;
    // Port 0 lets the system pick a free port; the client asks server_->port() for it after the
    // start.
    o.port = 0;
    // A value of 3 is taken as left unset and becomes an hour. Other values are kept, so a test
    // cannot ask for exactly 3 seconds.
    o.closedSeconds = o.closedSeconds == 3 ? 3600 : o.closedSeconds;  // most tests open no event stream
    std::ostringstream err;
    host_ = std::make_unique<host::Host>();
    ASSERT_EQ(frontend::prepareHost(o.db, true, *host_, err), frontend::ExitOk) << err.str();
    host::Error e;
    auto store = host::openStore(o.db, e);
    ASSERT_TRUE(store);
    web::Users users(*store);
    // A second serve() on the same database finds the users of the first and adds none; adding
    // alice twice would be refused.
    if (!users.any()) {
      ASSERT_TRUE(users.add("alice", "alice-password").ok());
      ASSERT_TRUE(users.add("bob", "bob-password").ok());
    }
    // The server takes the store over. `users` refers to the same object and is not used after
    // this.
    server_ = std::make_unique<web::Server>(*host_, std::move(store), o);
    std::string error;
    ASSERT_TRUE(server_->start(error)) << error;
    if (o.certFile.empty()) {
      client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    } else {  // the client trusts the server's own certificate only
      client_ = std::make_unique<httplib::Client>("https://127.0.0.1:" + std::to_string(server_->port()));
      client_->set_ca_cert_path(o.certFile);
      client_->enable_server_certificate_verification(true);
    }
  }

  // signIn: the sign-in page, then its form posted; an empty Browser when
  // refused (`status` tells how).
  Browser signIn(const std::string& name, const std::string& password, int* status = nullptr) {
    auto page = client_->Get("/signin");
    if (!page) {
      ADD_FAILURE() << "no sign-in page: " << httplib::to_string(page.error());
      return {};
    }
    // The sign-in page gives out a cookie and a token in its form, and the post has to bring both
    // back.
    std::string pre = cookieFrom(page, "deals_signin");
    std::string token = between(page->body, "name=\"token\" value=\"", "\"");
    httplib::Params form{{"name", name}, {"password", password}, {"token", token}};
    auto r = client_->Post("/signin", {{"Cookie", pre.substr(0, pre.find(';'))}}, form);
    // Set before the result is judged, so a refused sign-in tells its status too.
    if (status) *status = r->status;
    std::string session = cookieFrom(r, "deals_session");
    // Success is a redirect together with a session cookie; one without the other counts as
    // refused.
    if (r->status != 303 || session.empty()) return {};
    Browser b{session.substr(0, session.find(';')), ""};
    // Keeps the whole header for tests that look at attributes such as HttpOnly or Max-Age. A
    // refused sign-in leaves the earlier value.
    lastCookie_ = session;
    // The anti-forgery token is not in the sign-in reply; it stands in the page the signed-in user
    // gets, so that page is fetched as well.
    auto app = client_->Get("/", {{"Cookie", b.cookie}});
    b.token = between(app->body, "name=\"deals-token\" content=\"", "\"");
    return b;
  }

  httplib::Result post(const Browser& b, const std::string& path, const json& body, bool withToken = true) {
    httplib::Headers h{{"Cookie", b.cookie}};
    // Leaving the header out, not sending it empty, is how tests try a request without a token.
    if (withToken) h.emplace("X-Deals-Token", b.token);
    return client_->Post(path, h, body.dump(), "application/json");
  }

  // openTab: a new tab on `form`; its id ("" when refused).
  std::string openTab(const Browser& b, const std::string& form = "tabswitch") {
    auto r = post(b, "/api/tab", {{"form", form}});
    if (r->status != 200) return "";
    return json::parse(r->body)["tab"];
  }
  json press(const Browser& b, const std::string& tab, const std::string& key) {
    auto r = post(b, "/api/input", {{"tab", tab}, {"kind", "key"}, {"key", key}});
    EXPECT_EQ(r->status, 200) << r->body;
    // With exceptions switched off, a body that is no JSON gives a discarded value instead of
    // throwing.
    return json::parse(r->body, nullptr, false);
  }
  json dump(const Browser& b, const std::string& tab) {
    auto r = client_->Get("/api/dump?tab=" + tab, {{"Cookie", b.cookie}});
    EXPECT_EQ(r->status, 200) << r->body;
    return json::parse(r->body, nullptr, false);
  }

  std::unique_ptr<host::Host> host_;
  // Declared after `host_` and so destroyed before it, as the server uses the host.
  std::unique_ptr<web::Server> server_;
  std::unique_ptr<httplib::Client> client_;
  std::string lastCookie_;
};

// The page's event stream of one tab, read on a thread of its own: every
// state pushed on it.
class Events {
 public:
  Events(int port, const Browser& b, const std::string& tab) : client_("127.0.0.1", port) {
    // Started in the body and not in the initializer list: the mutex, the text and the flag are
    // declared after `reader_` and have to exist before the thread touches them. The browser and
    // the tab are captured by value, since the thread outlives the arguments.
    reader_ = std::thread([this, b, tab] {
      client_.Get("/api/events?tab=" + tab, {{"Cookie", b.cookie}}, [this](const char* data, size_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.append(data, size);
        // Returning false makes the client give up the stream, which would otherwise go on as long
        // as the server sends.
        return !stop_;
      });
    });
  }
  ~Events() {
    {
      // The lock is let go before the join. Held through it, a callback waiting for the mutex
      // could not finish and the join would wait forever.
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    // Breaks off a read that is waiting for data, so the thread ends even when the server sends
    // nothing more.
    client_.stop();
    reader_.join();
  }
  // pushed: whether a state that `holds` came on the stream.
  bool pushed(const std::function<bool(const json&)>& holds) {
    // Goes through everything received so far on each call, so a state that came before the call
    // is found too. `holds` runs with the lock held and must not call back into this object.
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t at = text_.find("data: "); at != std::string::npos; at = text_.find("data: ", at + 1)) {
      size_t end = text_.find("\n\n", at);
      // An event ends with an empty line. One without it is still arriving and is left for a later
      // call.
      if (end == std::string::npos) break;
      // The 6 is the length of "data: ". In "data: {}" followed by two line ends, `at` is 0 and
      // `end` is 8, so two characters are parsed.
      json state = json::parse(text_.substr(at + 6, end - at - 6), nullptr, false);
      if (!state.is_discarded() && holds(state)) return true;
    }
    return false;
  }

 private:
  httplib::Client client_;
  std::thread reader_;
  std::mutex mutex_;
  std::string text_;
  bool stop_ = false;
};

// waitFor: waits (at most 20 s) until `done` holds.
bool waitFor(const std::function<bool()>& done) {
  // 400 rounds of 50 ms make the 20 seconds; the time `done` itself takes comes on top.
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  // A last look, for what came true during the final sleep.
  return done();
}

// firstDealLocked: whether another user than `store`'s holds the first
// deal's lock.
bool firstDealLocked(host::Store& store) {
  std::vector<host::Row> rows;
  // A limit of 1 in forward order gives the first deal by key, which the tests take to be the Acme
  // deal.
  EXPECT_TRUE(store.scan(appforms::DealsTable, {}, {}, false, host::Direction::Forward, 1, rows).ok());
  bool locked = false;
  EXPECT_TRUE(store.lockedByOther(appforms::DealsTable, {rows.at(0).at(0)}, locked).ok());
  return locked;
}

// One server per test on a directory of its own, started with the default options. A test that
// needs others calls serve() again, which replaces the server but keeps the directory and its
// data.
class ServeTest : public ::testing::Test, public Site {
 protected:
  void SetUp() override { serve(web::ServeOptions{}); }
  // Needed because `dir_` belongs to this class and is destroyed before the members of Site:
  // without it the server would still run when its directory is removed.
  void TearDown() override { server_.reset(); }
  void serve(web::ServeOptions o) { Site::serve(dir_.path(), std::move(o)); }

  testsupport::TempDir dir_{"deals-web"};
};

TEST_F(ServeTest, NothingIsShownBeforeSignIn) {
  auto root = client_->Get("/");
  EXPECT_EQ(root->status, 303);
  EXPECT_EQ(root->get_header_value("Location"), "/signin");
  // A session cookie of the right form that no sign-in gave out.
  Browser stranger{"deals_session=" + std::string(64, '0'), std::string(64, '0')};
  // A page request is redirected to the sign-in, while the /api requests get a plain 401.
  EXPECT_EQ(post(stranger, "/api/tab", {{"form", "tabswitch"}})->status, 401);
  EXPECT_EQ(client_->Get("/api/dump?tab=x")->status, 401);
  EXPECT_EQ(client_->Get("/api/events?tab=x")->status, 401);
  auto page = client_->Get("/signin");
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body.find("Acme"), std::string::npos);
}

TEST_F(ServeTest, WrongPasswordIsRefusedAndTheRightOneLetsIn) {
  int status = 0;
  // Bob's valid password under alice's name: passwords count for their own user alone.
  EXPECT_TRUE(signIn("alice", "bob-password", &status).cookie.empty());
  EXPECT_EQ(status, 401);
  // An unknown name gets the same status as a wrong password, so the status does not tell which
  // names exist.
  EXPECT_TRUE(signIn("nobody", "alice-password", &status).cookie.empty());
  EXPECT_EQ(status, 401);
  Browser alice = signIn("alice", "alice-password", &status);
  ASSERT_FALSE(alice.cookie.empty());
  EXPECT_NE(lastCookie_.find("HttpOnly"), std::string::npos);
  EXPECT_NE(lastCookie_.find("SameSite=Strict"), std::string::npos);
  EXPECT_NE(lastCookie_.find("Max-Age="), std::string::npos);
  EXPECT_EQ(alice.token.size(), 64u);
  EXPECT_EQ(alice.cookie.find(alice.token), std::string::npos) << "the cookie and the token differ";
}

TEST_F(ServeTest, SignInWithoutTheSignInPagesTokenIsRefused) {
  // Cookie and form each bring 64 characters, but different ones. The right password does not
  // help: the answer is 403, not a session.
  httplib::Params form{{"name", "alice"}, {"password", "alice-password"}, {"token", std::string(64, 'a')}};
  auto r = client_->Post("/signin", {{"Cookie", "deals_signin=" + std::string(64, 'b')}}, form);
  EXPECT_EQ(r->status, 403);
  EXPECT_TRUE(cookieFrom(r, "deals_session").empty());
}

TEST_F(ServeTest, RepeatedFailuresAreSlowedEvenForTheRightPassword) {
  for (int i = 0; i < 3; ++i) signIn("alice", "wrong-password");
  int status = 0;
  // The fourth failure is still answered as a wrong password. The wait starts after it, so the
  // attempt that follows gets 429 although its password is right.
  signIn("alice", "wrong-password", &status);
  EXPECT_EQ(status, 401);
  EXPECT_TRUE(signIn("alice", "alice-password", &status).cookie.empty());
  EXPECT_EQ(status, 429);
}

TEST_F(ServeTest, FailuresSlowDownTheAddressForOtherUsersToo) {
  // Bob has no failure of his own here. The four under alice's name count against the address they
  // share.
  for (int i = 0; i < 4; ++i) signIn("alice", "wrong-password");
  int status = 0;
  EXPECT_TRUE(signIn("bob", "bob-password", &status).cookie.empty());
  EXPECT_EQ(status, 429) << "the same address, trying another name";
}

TEST_F(ServeTest, SignInExpires) {
  web::ServeOptions o;
  o.signInSeconds = 1;
  serve(o);
  Browser alice = signIn("alice", "alice-password");
  ASSERT_FALSE(alice.cookie.empty());
  EXPECT_NE(lastCookie_.find("Max-Age=1"), std::string::npos) << lastCookie_;
  std::string tab = openTab(alice);
  ASSERT_FALSE(tab.empty());
  // Half a second past the sign-in's life of one second.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(client_->Get("/", {{"Cookie", alice.cookie}})->status, 303);
  EXPECT_EQ(post(alice, "/api/input", {{"tab", tab}, {"kind", "key"}, {"key", "Tab"}})->status, 401);
  // The server ends the tabs in its own time, so their number is waited for, not read once.
  EXPECT_TRUE(waitFor([&] { return server_->tabs() == 0; })) << "its tabs end with it";
}

TEST_F(ServeTest, SignOutNeedsTheTokenAndEndsTheTabs) {
  Browser alice = signIn("alice", "alice-password");
  ASSERT_FALSE(openTab(alice).empty());
  httplib::Headers cookie{{"Cookie", alice.cookie}};
  // A forged sign-out gets the same redirect as a real one, so the status proves nothing; the
  // request for the page after it does.
  EXPECT_EQ(client_->Post("/signout", cookie, httplib::Params{{"token", std::string(64, 'f')}})->status, 303);
  EXPECT_EQ(client_->Get("/", cookie)->status, 200) << "a forged sign-out signs nobody out";
  EXPECT_EQ(client_->Post("/signout", cookie, httplib::Params{{"token", alice.token}})->status, 303);
  EXPECT_EQ(client_->Get("/", cookie)->status, 303);
  EXPECT_TRUE(waitFor([&] { return server_->tabs() == 0; }));
}

TEST_F(ServeTest, ChangingRequestsNeedTheAntiForgeryToken) {
  Browser alice = signIn("alice", "alice-password");
  EXPECT_EQ(post(alice, "/api/tab", {{"form", "tabswitch"}}, false)->status, 403);
  std::string tab = openTab(alice);
  ASSERT_FALSE(tab.empty());
  auto r = post(alice, "/api/input", {{"tab", tab}, {"kind", "key"}, {"key", "Tab"}}, false);
  EXPECT_EQ(r->status, 403);
  // A valid session cookie with a wrong token, which is what a request from a foreign page would
  // amount to.
  Browser forged = alice;
  forged.token = std::string(64, 'f');
  EXPECT_EQ(post(forged, "/api/input", {{"tab", tab}, {"kind", "key"}, {"key", "Tab"}})->status, 403);
  EXPECT_EQ(post(forged, "/api/input", {{"tab", tab}, {"kind", "clipboard"}, {"text", "x"}})->status, 403);
  EXPECT_EQ(post(forged, "/api/ping", {{"tab", tab}})->status, 403);
}

TEST_F(ServeTest, EachTabIsItsOwnSessionWithItsOwnFocus) {
  Browser alice = signIn("alice", "alice-password");
  std::string one = openTab(alice), two = openTab(alice);
  ASSERT_FALSE(one.empty());
  ASSERT_NE(one, two);
  // Both tabs start with the same focus, so this one value serves to show that the first has moved
  // and the second has not.
  std::string before = dump(alice, one)["focus"]["name"];
  json state = press(alice, one, "Tab");
  EXPECT_EQ(state["title"], "Tab Switch");
  EXPECT_NE(state["forms"][0]["svg"].get<std::string>().find("data-focus=\"true\""), std::string::npos);
  EXPECT_NE(dump(alice, one)["focus"]["name"], before);
  EXPECT_EQ(dump(alice, two)["focus"]["name"], before);
  Browser bob = signIn("bob", "bob-password");
  // 404 and not 403: to bob, alice's tab is answered like one that does not exist.
  EXPECT_EQ(client_->Get("/api/dump?tab=" + one, {{"Cookie", bob.cookie}})->status, 404) << "not bob's tab";
}

TEST_F(ServeTest, TextThatIsNotWellFormedIsShownWithReplacementCharacters) {
  {
    host::Error e;
    auto store = host::openStore(dir_.path(), e);
    ASSERT_TRUE(store) << e.text;
    std::vector<host::Row> rows;
    ASSERT_TRUE(store->scan(appforms::DealsTable, {}, {}, false, host::Direction::Forward, 1, rows).ok());
    host::Row first = rows.at(0);
    // \xC3 opens a two-byte letter, but a space follows it; \xFF occurs nowhere in UTF-8. Each
    // becomes one replacement character, and the space after \xC3 is kept.
    first.at(5) = host::Value(std::string("Acme \xC3 Holdings \xFF"));  // half a letter, a byte of no letter
    ASSERT_TRUE(store->update(appforms::DealsTable, {first.at(0)}, first).ok());
  }
  Browser alice = signIn("alice", "alice-password");
  auto r = post(alice, "/api/tab", {{"form", "tabswitch"}});
  ASSERT_EQ(r->status, 200) << r->body;
  json reply = json::parse(r->body, nullptr, false);
  // A raw byte of that kind in the reply would make the parse fail, since JSON text has to be
  // valid UTF-8.
  ASSERT_FALSE(reply.is_discarded()) << "the state is well-formed JSON";
  EXPECT_NE(reply["state"]["forms"][0]["svg"].get<std::string>().find("Acme \uFFFD Holdings \uFFFD"), std::string::npos);
  json d = dump(alice, reply["tab"]);
  ASSERT_FALSE(d.is_discarded());
  EXPECT_EQ(d["tableFrames"][0]["records"][0]["fields"]["Dealname"], "Acme \uFFFD Holdings \uFFFD");
}

TEST_F(ServeTest, BadInputsGetClearErrors) {
  Browser alice = signIn("alice", "alice-password");
  std::string tab = openTab(alice);
  struct Case {
    json body;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {{{"tab", tab}, {"kind", "key"}, {"key", "F13"}}, 400, "Unknown key \"F13\""},
      {{{"tab", tab}, {"kind", "answer"}, {"answer", "Maybe"}}, 400, "The answer must be Yes, No or OK"},
      {{{"tab", tab}, {"kind", "fly"}}, 400, "Unknown input \"fly\""},
      {{{"kind", "key"}}, 400, "An input names its tab and its kind"},
      {{{"tab", "nope"}, {"kind", "key"}, {"key", "Tab"}}, 404, "No such tab; it may have ended"},
  };
  for (const auto& c : cases) {
    // The token is right in each case, so the errors come from the input itself and not from the
    // check on the sender.
    auto r = post(alice, "/api/input", c.body);
    EXPECT_EQ(r->status, c.status) << c.body;
    EXPECT_EQ(json::parse(r->body)["error"], c.error) << c.body;
  }
  // A form is asked for by name, and a path in its place is refused.
  EXPECT_EQ(post(alice, "/api/tab", {{"form", "../../etc/passwd"}})->status, 400);
  // 70 KiB of text that is not JSON. The answer is 413 for the size, not 400 for the content. It
  // is posted by hand because post() would turn it into a JSON string.
  std::string big(70 * 1024, 'x');
  auto r = client_->Post("/api/input", {{"Cookie", alice.cookie}, {"X-Deals-Token", alice.token}}, big, "application/json");
  EXPECT_EQ(r->status, 413);
}

TEST_F(ServeTest, OnlyTheProgramsOwnFilesAreServed) {
  EXPECT_EQ(client_->Get("/app.js")->status, 200);
  EXPECT_EQ(client_->Get("/app.css")->status, 200);
  // Besides paths that lead outside, the list tries files under names other than the ones they are
  // served by: /app.js is found, /static/app.js is not.
  for (const char* path : {"/signin.html", "/../CMakeLists.txt", "/app.html", "/static/app.js", "/etc/passwd"})
    EXPECT_EQ(client_->Get(path)->status, 404) << path;
}

TEST_F(ServeTest, SessionsPastTheBoundAreRefusedClearly) {
  web::ServeOptions o;
  o.maxSessions = 2;
  serve(o);
  Browser alice = signIn("alice", "alice-password");
  ASSERT_FALSE(openTab(alice).empty());
  ASSERT_FALSE(openTab(alice).empty());
  // The third tab with a bound of 2, which the message repeats in brackets.
  auto r = post(alice, "/api/tab", {{"form", "tabswitch"}});
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(json::parse(r->body)["error"],
            "The server has as many sessions open as it takes (2); close another tab or try again later");
}

TEST_F(ServeTest, ClosedTabPostsItsChangeAndLetsItsLockGo) {
  Browser alice = signIn("alice", "alice-password");
  std::string tab = openTab(alice);
  press(alice, tab, "Tab");  // the first deal's name
  // F9 and then a typed character change the record, and from then on the tab holds its lock.
  press(alice, tab, "F9");
  press(alice, tab, "!");
  host::Error e;
  auto other = host::openStore(dir_.path(), e);
  ASSERT_TRUE(other);
  EXPECT_TRUE(firstDealLocked(*other)) << "the tab is changing the first deal";
  // The token travels in the body here, so the header is left out. A wrong one is refused and the
  // tab stays open.
  EXPECT_EQ(post(alice, "/api/close", {{"tab", tab}, {"token", "wrong"}}, false)->status, 403);
  EXPECT_EQ(post(alice, "/api/close", {{"tab", tab}, {"token", alice.token}}, false)->status, 204);
  // The reply may come before the session has ended, so the lock is waited for. The row is read
  // after that, when the change has been posted.
  EXPECT_TRUE(waitFor([&] { return !firstDealLocked(*other); }));
  std::vector<host::Row> rows;
  ASSERT_TRUE(other->scan(appforms::DealsTable, {}, {}, false, host::Direction::Forward, 1, rows).ok());
  EXPECT_EQ(rows.at(0).at(5).toString(), "Acme Holdings Recapitalisation!") << "the change was posted";
  EXPECT_TRUE(waitFor([&] { return server_->tabs() == 0; }));
}

TEST_F(ServeTest, SilentTabEndsAndLetsItsLockGo) {
  web::ServeOptions o;
  // Nothing is sent after the last key press, so one second of silence ends the tab.
  o.idleSeconds = 1;
  serve(o);
  Browser alice = signIn("alice", "alice-password");
  std::string tab = openTab(alice);
  press(alice, tab, "Tab");
  press(alice, tab, "F9");
  press(alice, tab, "!");
  host::Error e;
  auto other = host::openStore(dir_.path(), e);
  EXPECT_TRUE(waitFor([&] { return !firstDealLocked(*other); }));
  // The sign-in is still valid, so the answer is 404 for the tab and not 401.
  EXPECT_EQ(post(alice, "/api/input", {{"tab", tab}, {"kind", "key"}, {"key", "Tab"}})->status, 404);
}

// fullName: the full name of the object drawn in `state`'s first form whose
// name ends with `suffix` ("" when none).
std::string fullName(const json& state, const std::string& suffix) {
  const std::string svg = state["forms"][0]["svg"];
  for (size_t at = svg.find("data-name=\""); at != std::string::npos; at = svg.find("data-name=\"", at + 1)) {
    // The 11 is the length of the marker up to and including its opening quote; the name runs from
    // there to the next quote.
    std::string name = svg.substr(at + 11, svg.find('"', at + 11) - at - 11);
    // The sizes are compared first, because the subtraction would wrap around for a name shorter
    // than the suffix.
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      return name;
  }
  return "";
}

TEST_F(ServeTest, EachTabHasAClipboardOfItsOwnThatThePageCanFillAndRead) {
  Browser alice = signIn("alice", "alice-password"), bob = signIn("bob", "bob-password");
  std::string aliceTab = openTab(alice, "deals"), bobTab = openTab(bob, "deals");
  auto click = [&](const Browser& b, const std::string& tab, const std::string& suffix) {
    // A click names its object in full, so a harmless key press fetches a state in which the full
    // name can be looked up by its ending.
    auto state = post(b, "/api/input", {{"tab", tab}, {"kind", "key"}, {"key", "Home"}});  // a fresh state
    std::string name = fullName(json::parse(state->body), suffix);
    EXPECT_FALSE(name.empty()) << suffix;
    auto r = post(b, "/api/input", {{"tab", tab}, {"kind", "click"}, {"form", 0}, {"name", name}});
    EXPECT_EQ(r->status, 200) << r->body;
    return json::parse(r->body);
  };
  auto clipboard = [&](const Browser& b, const std::string& tab) {
    return json::parse(client_->Get("/api/clipboard?tab=" + tab, {{"Cookie", b.cookie}})->body)["text"];
  };
  json copied = click(alice, aliceTab, ".COPY_NOTES");
  // `clip` goes up when the session itself writes to the clipboard. Text that the page sends
  // leaves it at 0, as the check on bob's reply shows.
  EXPECT_EQ(copied["clip"], 1) << "the page learns that the session put text on the clipboard";
  std::string notes = clipboard(alice, aliceTab);
  EXPECT_FALSE(notes.empty());
  EXPECT_NE(copied["status"].get<std::string>().find("to the clipboard"), std::string::npos);

  // Bob's form has to be in edit mode before anything can be pasted into the notes.
  click(bob, bobTab, ".EDIT_BUTTON");
  EXPECT_EQ(click(bob, bobTab, ".PASTE_NOTES")["status"], "The clipboard holds no text.") << "not alice's";
  EXPECT_EQ(clipboard(bob, bobTab), "");
  EXPECT_EQ(client_->Get("/api/clipboard?tab=" + aliceTab, {{"Cookie", bob.cookie}})->status, 404);

  auto r = post(bob, "/api/input", {{"tab", bobTab}, {"kind", "clipboard"}, {"text", "Grüße from bob"}});
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(json::parse(r->body)["clip"], 0) << "the page's own text is not handed back";
  click(bob, bobTab, ".PASTE_NOTES");
  json d = dump(bob, bobTab);
  EXPECT_NE(d.dump().find("Grüße from bob"), std::string::npos) << "pasted into the deal's notes";
  EXPECT_EQ(clipboard(alice, aliceTab), notes) << "alice's clipboard kept";
  // A clipboard input without its text is an error and not a request to clear the clipboard.
  EXPECT_EQ(post(bob, "/api/input", {{"tab", bobTab}, {"kind", "clipboard"}})->status, 400);
}

TEST_F(ServeTest, TlsServesTheFormsOverHttpsOnlyWithASecureCookie) {
  std::string cert = dir_.path() + "/cert.pem", key = dir_.path() + "/key.pem";
  ASSERT_TRUE(selfSignedCertificate(cert, key));
  web::ServeOptions o;
  o.address = "0.0.0.0";  // not loopback: what TLS is for
  o.certFile = cert;
  o.keyFile = key;
  serve(o);
  // The client trusts this one certificate and verifies it, so a successful sign-in also shows
  // that the right one was presented.
  Browser alice = signIn("alice", "alice-password");
  ASSERT_FALSE(alice.cookie.empty()) << "signed in over TLS";
  EXPECT_NE(lastCookie_.find("; Secure"), std::string::npos) << lastCookie_;
  std::string tab = openTab(alice);
  ASSERT_FALSE(tab.empty());
  EXPECT_EQ(press(alice, tab, "Tab")["title"], "Tab Switch");
  httplib::Client plain("127.0.0.1", server_->port());
  EXPECT_FALSE(plain.Get("/signin")) << "plain HTTP on the TLS port gets no page";
}

TEST_F(ServeTest, PlainHttpCookieIsNotMarkedSecure) {
  signIn("alice", "alice-password");
  EXPECT_EQ(lastCookie_.find("Secure"), std::string::npos) << "a Secure cookie would never come back over HTTP";
}

TEST(ServeStart, UnreadableTlsFilesAreRefused) {
  testsupport::TempDir dir{"deals-web-tls"};
  std::ostringstream err;
  host::Host host;
  ASSERT_EQ(frontend::prepareHost(dir.path(), true, host, err), frontend::ExitOk) << err.str();
  host::Error e;
  web::ServeOptions o;
  o.db = dir.path();
  o.port = 0;
  o.certFile = dir.path() + "/missing.pem";
  o.keyFile = dir.path() + "/missing-key.pem";
  // Building the server does not fail on the missing files; start() does, and gives the reason.
  web::Server server(host, host::openStore(dir.path(), e), o);
  std::string error;
  EXPECT_FALSE(server.start(error));
  EXPECT_EQ(error, "the TLS certificate or key could not be read");
}

// Two servers on one database, as two `deals serve` processes on one
// PostgreSQL database (or on one machine's SQLite directory): alice uses the
// one, bob the other.
class TwoServersTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "postgres") {
#ifdef WEB_TESTS_WITH_POSTGRES
      scratch_ = std::make_unique<pgtest::Scratch>();
      ASSERT_EQ(scratch_->error(), "");
      location_ = "postgresql:" + scratch_->conninfo();
#else
      // Skips the test from within SetUp, so that its body does not run without a database.
      GTEST_SKIP() << "built without PostgreSQL";
#endif
    } else {
      dir_ = std::make_unique<testsupport::TempDir>("deals-web-two");
      location_ = dir_->path();
    }
  }
  void TearDown() override {
    // Both servers stop before the database they share goes away.
    bobs_.server_.reset();
    alices_.server_.reset();
  }
  // serve: both servers; bob's reads other users' lock marks every
  // `bobsLockRefreshMs`.
  void serve(int bobsLockRefreshMs) {
    web::ServeOptions o;
    o.closedSeconds = 3600;
    o.idleSeconds = 3600;  // these clients send no pings
    // Alice's server comes first and makes the tables and the users; bob's then finds both in
    // place. The options are passed by value, so the interval set afterwards reaches bob's server
    // alone.
    alices_.serve(location_, o);
    o.lockRefreshMs = bobsLockRefreshMs;
    bobs_.serve(location_, o);
    alice_ = alices_.signIn("alice", "alice-password");
    bob_ = bobs_.signIn("bob", "bob-password");
    aliceTab_ = alices_.openTab(alice_);
    bobTab_ = bobs_.openTab(bob_);
    ASSERT_FALSE(aliceTab_.empty());
    ASSERT_FALSE(bobTab_.empty());
  }

  std::unique_ptr<testsupport::TempDir> dir_;
#ifdef WEB_TESTS_WITH_POSTGRES
  std::unique_ptr<pgtest::Scratch> scratch_;
#endif
  std::string location_;
  Site alices_, bobs_;
  Browser alice_, bob_;
  std::string aliceTab_, bobTab_;
};

TEST_P(TwoServersTest, LockMarkNamesTheHolderOnTheOtherServer) {
  // Bob's server looks for lock marks ten times a second, well within the 20 seconds waitFor()
  // allows.
  serve(100);
  Events bobsPage(bobs_.server_->port(), bob_, bobTab_);
  alices_.press(alice_, aliceTab_, "Tab");  // the first deal's name
  alices_.press(alice_, aliceTab_, "F9");
  alices_.press(alice_, aliceTab_, "!");
  EXPECT_TRUE(waitFor([&] {
    return bobsPage.pushed([](const json& state) {
      // The whole list has to match: one mark, on the first form, with the record's full name and
      // the holder. A state without `locks` compares as null and does not match.
      return state.value("locks", json()) == json::parse(R"([{"form":0,"record":"#PAGE2.#BOX14.DEALS.#RECORD5","holder":"alice"}])");
    });
  })) << "bob's page gets alice's lock mark without an input of his";
  bobs_.press(bob_, bobTab_, "Tab");
  // Moving away and back makes bob's tab arrive at the locked record anew; the note appears on
  // that arrival and is gone elsewhere.
  EXPECT_EQ(bobs_.press(bob_, bobTab_, "Down")["note"], "") << "bob moved off the locked record";
  json state = bobs_.press(bob_, bobTab_, "Up");
  EXPECT_EQ(state["note"], "Locked by alice");
}

TEST_P(TwoServersTest, PostIsPushedAtOnceWithoutWaitingForATimer) {
  // An hour in milliseconds. No timer can fire within waitFor()'s 20 seconds, so a push that
  // arrives was caused by alice's post.
  serve(3600 * 1000);  // bob's server reads lock marks again only at his inputs
  Events bobsPage(bobs_.server_->port(), bob_, bobTab_);
  alices_.press(alice_, aliceTab_, "Tab");
  alices_.press(alice_, aliceTab_, "F9");
  alices_.press(alice_, aliceTab_, "!");
  alices_.press(alice_, aliceTab_, "Down");  // posts the change
  EXPECT_TRUE(waitFor([&] {
    return bobsPage.pushed([](const json& state) {
      // A state without `ended` counts as ended and is passed over, and the && keeps the lookup of
      // its forms from running at all.
      return state.value("ended", true) == false &&
             state["forms"][0]["svg"].get<std::string>().find("Acme Holdings Recapitalisation!") != std::string::npos;
    });
  })) << "alice's post reaches bob's page without an input of his";
}

INSTANTIATE_TEST_SUITE_P(Engines, TwoServersTest, ::testing::ValuesIn(testsupport::engineNames()),
                         testsupport::engineTestName);

TEST(ServeOptions, ListenAddressAndWhatItNeeds) {
  struct Case {
    std::vector<const char*> args;
    // When false, `error` holds the expected message and the address and port are fillers that are
    // not compared.
    bool ok;
    std::string address;
    int port;
    std::string error;
  };
  const Case cases[] = {
      {{}, true, "127.0.0.1", 8080, ""},
      {{"--listen", "127.0.0.1:9000"}, true, "127.0.0.1", 9000, ""},
      {{"--listen", "[::1]:9001"}, true, "::1", 9001, ""},
      {{"--listen", "0.0.0.0:9000", "--insecure-http"}, true, "0.0.0.0", 9000, ""},
      {{"--listen", "0.0.0.0:9000", "--tls", "c.pem", "k.pem"}, true, "0.0.0.0", 9000, ""},
      {{"--listen", "0.0.0.0:9000"},
       false, "", 0,
       "listening on 0.0.0.0 (not this machine alone) needs --tls CERT KEY, or --insecure-http to send passwords "
       "unencrypted"},
      {{"--listen", "9000"}, false, "", 0, "--listen takes ADDRESS:PORT, not \"9000\""},
      {{"--listen", "host:99999"}, false, "", 0, "--listen takes ADDRESS:PORT, not \"host:99999\""},
      {{"--tls", "c.pem"}, false, "", 0, "--tls needs a certificate file and a key file"},
      {{"--max-sessions", "0"}, false, "", 0, "--max-sessions takes a number from 1 on, not \"0\""},
      {{"--password", "x"}, false, "", 0, "unknown option \"--password\""},
  };
  for (const auto& c : cases) {
    // The command's own name comes first, as in a real argument list, so parseServe() gets one
    // entry more than the case lists.
    std::vector<const char*> argv{"serve"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    web::ServeOptions o;
    std::string error;
    bool ok = web::parseServe(static_cast<int>(argv.size()), argv.data(), o, error);
    // Names a failing case by its first option.
    std::string line = argv.size() > 1 ? argv[1] : "(none)";
    EXPECT_EQ(ok, c.ok) << line;
    EXPECT_EQ(error, c.error) << line;
    if (ok) {
      EXPECT_EQ(o.address, c.address) << line;
      EXPECT_EQ(o.port, c.port) << line;
    }
  }
}

}  // namespace
