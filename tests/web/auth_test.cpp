// Who may come in: users kept in the database with slow salted hashes, the
// checks on names and passwords, and failed sign-ins slowed down.
#include <gtest/gtest.h>

#include "app/web/auth.h"
#include "tests/support/engines.h"

namespace {

using namespace std::chrono_literals;

// Runs the tests of web::Users on each engine, with the users' table in a database of the test's
// own. It starts with no users, which the first test checks through any().
class UsersTest : public ::testing::TestWithParam<std::string> {
 protected:
  // The members build on one another: the store is opened from `db_`, and `users_` works on that
  // store. Their declaration order below is therefore the order they need, and destruction runs
  // the other way.
  UsersTest() : db_(GetParam()), store_(db_.open()), users_(*store_, db_.table("USERS.DB")) {}

  // storedHash: the password field of `name`'s row as the table holds it.
  std::string storedHash(const std::string& name) {
    host::Row row;
    bool found = false;
    EXPECT_TRUE(store_->get(db_.table("USERS.DB"), {host::Value(name)}, row, found).ok());
    // Field 1 holds the hash. A missing user gives an empty text, which fails the prefix check in
    // PasswordIsKeptAsASaltedSlowHash.
    return found ? row.at(1).toString() : "";
  }

  testsupport::EngineDb db_;
  std::unique_ptr<host::Store> store_;
  web::Users users_;
};

TEST_P(UsersTest, AddedUserSignsInWithTheirPasswordOnly) {
  EXPECT_FALSE(users_.any());
  ASSERT_TRUE(users_.add("alice", "correct horse").ok());
  EXPECT_TRUE(users_.any());
  EXPECT_TRUE(users_.check("alice", "correct horse"));
  EXPECT_FALSE(users_.check("alice", "correct hors"));
  EXPECT_FALSE(users_.check("alice", ""));
  // Names are compared with their case: "Alice" is not "alice".
  EXPECT_FALSE(users_.check("Alice", "correct horse"));
  EXPECT_FALSE(users_.check("bob", "correct horse"));
}

TEST_P(UsersTest, PasswordIsKeptAsASaltedSlowHash) {
  ASSERT_TRUE(users_.add("alice", "correct horse").ok());
  ASSERT_TRUE(users_.add("bob", "correct horse").ok());
  std::string a = storedHash("alice"), b = storedHash("bob");
  // rfind with position 0 can match at the start alone, so this is a test for a prefix.
  EXPECT_EQ(a.rfind("$argon2id$", 0), 0u) << a;
  EXPECT_EQ(a.find("correct horse"), std::string::npos);
  EXPECT_NE(a, b) << "the same password hashes differently for two users (a salt)";
}

TEST_P(UsersTest, AddTwiceIsRefusedAndKeepsTheFirstPassword) {
  ASSERT_TRUE(users_.add("alice", "correct horse").ok());
  host::Status s = users_.add("alice", "another password");
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.error.text, "The user \"alice\" exists already");
  // A refused add must not have replaced the stored hash on its way.
  EXPECT_TRUE(users_.check("alice", "correct horse"));
}

TEST_P(UsersTest, RemovedUserCannotSignIn) {
  ASSERT_TRUE(users_.add("alice", "correct horse").ok());
  ASSERT_TRUE(users_.remove("alice").ok());
  EXPECT_FALSE(users_.check("alice", "correct horse"));
  EXPECT_EQ(users_.remove("alice").error.text, "There is no user \"alice\"");
}

TEST_P(UsersTest, ChangedPasswordReplacesTheOldOne) {
  ASSERT_TRUE(users_.add("alice", "correct horse").ok());
  ASSERT_TRUE(users_.setPassword("alice", "battery staple").ok());
  EXPECT_TRUE(users_.check("alice", "battery staple"));
  EXPECT_FALSE(users_.check("alice", "correct horse"));
  EXPECT_EQ(users_.setPassword("bob", "battery staple").error.text, "There is no user \"bob\"");
  // Five characters are too few, so the change is refused and the password set before it still
  // holds, as the next line checks.
  EXPECT_FALSE(users_.setPassword("alice", "short").ok());
  EXPECT_TRUE(users_.check("alice", "battery staple"));
}

INSTANTIATE_TEST_SUITE_P(Engines, UsersTest, ::testing::ValuesIn(testsupport::engineNames()),
                         testsupport::engineTestName);

TEST(UserNames, BadNamesAndPasswordsAreRefusedWithTheReason) {
  struct Case {
    std::string name, password, error;
  };
  const Case cases[] = {
      {"", "correct horse", "A user name has from 1 to 64 characters"},
      {std::string(65, 'a'), "correct horse", "A user name has from 1 to 64 characters"},
      {" alice", "correct horse", "A user name may not begin or end with a space"},
      {"ali\nce", "correct horse", "A user name may not hold control characters"},
      {"alice", "seven77", "A password has at least 8 characters"},
      {"alice", "ééééééé", "A password has at least 8 characters"},  // 14 bytes, 7 characters
      {"alice", std::string(1025, 'p'), "A password has at most 1024 bytes"},
  };
  for (const auto& c : cases) {
    std::string error;
    // The password is looked at when the name has passed, so a case with a bad name has to expect
    // the name's message.
    bool ok = web::validUserName(c.name, error) && web::validPassword(c.password, error);
    EXPECT_FALSE(ok) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
  std::string error;
  EXPECT_TRUE(web::validUserName("Ana María", error));
  // Eight characters in 16 bytes: the minimum counts characters, while the maximum of 1024 counts
  // bytes.
  EXPECT_TRUE(web::validPassword("éééééééé", error));
}

TEST(Tokens, AreRandomHexAndComparedWhole) {
  std::string a = web::randomToken(), b = web::randomToken();
  // 64 hex digits stand for 32 random bytes.
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_TRUE(web::sameSecret(a, a));
  EXPECT_FALSE(web::sameSecret(a, b));
  // A matching beginning is not enough; the lengths have to agree as well.
  EXPECT_FALSE(web::sameSecret(a, a.substr(0, 63)));
  // Two empty texts do not match, so an absent token cannot pass by being compared with another
  // absent one.
  EXPECT_FALSE(web::sameSecret("", ""));
}

TEST(Throttle, FailuresPastTheFreeOnesDoubleTheWaitAndSuccessClearsIt) {
  web::Throttle t(2);
  // The time is handed to the throttle, so the test moves it by adding to `now` and does not
  // sleep.
  auto now = web::Throttle::Clock::now();
  struct Step {
    int failures;                    // failures so far
    std::chrono::milliseconds wait;  // the wait right after them
  };
  // Two failures are free. The third costs one second, and each further one doubles it: 1000,
  // 2000, 4000 ms.
  const Step steps[] = {{1, 0ms}, {2, 0ms}, {3, 1000ms}, {4, 2000ms}, {5, 4000ms}};
  for (const auto& s : steps) {
    t.failed("user:alice", now);
    EXPECT_EQ(t.wait("user:alice", now), s.wait) << s.failures << " failures";
  }
  EXPECT_EQ(t.wait("user:bob", now), 0ms) << "another key is not slowed";
  EXPECT_EQ(t.wait("user:alice", now + 4s), 0ms) << "the wait runs out";
  // With the five above this makes 25 failures. Doubling alone would reach 2^22 seconds, so the
  // bound of 300000 ms is what answers.
  for (int i = 0; i < 20; ++i) t.failed("user:alice", now);
  EXPECT_EQ(t.wait("user:alice", now), 300000ms) << "at most five minutes";
  t.succeeded("user:alice");
  EXPECT_EQ(t.wait("user:alice", now), 0ms);
}

}  // namespace
