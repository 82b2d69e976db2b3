// Test support for the PostgreSQL engine: a test that needs the database
// derives from `PgTest`, which skips itself when DEALS_TEST_PG is unset and
// gives it a scratch schema of its own (testkit/pg_scratch.h). `user()` opens
// a new Store: a new user.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "host/store/pg_store.h"
#include "testkit/pg_scratch.h"

namespace pgtest {

class PgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testDatabase()) GTEST_SKIP() << "DEALS_TEST_PG is not set (scripts/pg start prints one)";
    scratch_ = std::make_unique<Scratch>();
    ASSERT_EQ(scratch_->error(), "");
  }

  // user: a new connection to the scratch schema; fails the test when none.
  // `name` becomes its application_name, by which db().exec can find it.
  std::unique_ptr<host::Store> user(const std::string& name = "") {
    host::Error e;
    std::string info = scratch_->conninfo();
    if (!name.empty()) info += " application_name=" + pgtest::quote(appName(name));
    auto s = host::openPgStore(info, e);
    EXPECT_TRUE(s) << e.text;
    return s;
  }
  Scratch& db() { return *scratch_; }
  // appName: the application_name of user(name) in this test's schema.
  std::string appName(const std::string& name) const { return scratch_->schema() + "_" + name; }
  // waitingOnServer: whether user(name) is waiting in the server for a
  // lock at this moment.
  bool waitingOnServer(const std::string& name) {
    return db().exec(
               "SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
               "WHERE NOT l.granted AND a.application_name = '" +
               appName(name) + "'") != "0";
  }
  // seenWaiting: whether user(name) was seen waiting in the server for a
  // lock, looked for up to `looks` times, 200 µs apart.
  bool seenWaiting(const std::string& name, int looks = 200) {
    for (int i = 0; i < looks; ++i) {
      if (waitingOnServer(name)) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }

  std::unique_ptr<Scratch> scratch_;
};

}  // namespace pgtest
