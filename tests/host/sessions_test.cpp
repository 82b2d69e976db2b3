// Several sessions in one process are several users.
#include <gtest/gtest.h>

#include "host/ui/runtime.h"
#include "tests/host/twoframes.h"
#include "tests/support/host_fixture.h"

namespace hosttest {
namespace {

using host::EventKind;
using host::UIObject;
using Log = std::vector<std::string>;

class Users : public HostFixture {
 protected:
  Users() {
    registerForm(TwoFrames, [this](host::Session&) {
      auto spec = twoFrames();
      // Both users' handlers append to one log; the name comes from the session of the object
      // receiving the action, so each entry tells whose form ran.
      host::lookup(*spec.root, "LIST_TABLE")->on(EventKind::Action, [this](UIObject& self, host::Event& e) {
        log.push_back(self.session().readEnvironmentString("user") + " " + std::to_string(e.id()));
      });
      return spec;
    });
  }
  Log log;
};

TEST_F(Users, EachUserHasEnvironmentStringsFormsFocusAndQueueOfTheirOwn) {
  auto bob = newUser();
  host::Form mine, his;
  ASSERT_TRUE(mine.open(session, TwoFrames));
  ASSERT_TRUE(his.open(bob->session, TwoFrames));
  // Both writes precede the reads: if the strings were shared, the second write would make both
  // sessions read "bob".
  session.writeEnvironmentString("user", "ann");
  bob->session.writeEnvironmentString("user", "bob");
  EXPECT_EQ(session.readEnvironmentString("user"), "ann");
  EXPECT_EQ(bob->session.readEnvironmentString("user"), "bob");
  EXPECT_EQ(session.readEnvironmentString("detailTable"), "");

  // One Tab takes bob to row 2 (#RECORD5-2); the other session's focus must stay in row 1.
  bob->session.key("VK_TAB");
  EXPECT_EQ(focusPath(), "#PAGE2.#BOX14.DEALS.#RECORD5.Dealname");
  EXPECT_EQ(bob->session.focus()->fullName(), "#PAGE2.#BOX14.DEALS.#RECORD5-2.Dealname");

  // Bob's action is posted first but logged last, because sleep() delivers only its own session's
  // queue. UserAction is 2048, hence 2048 + 2 = 2050.
  his.object("LIST_TABLE").postAction(host::act::UserAction + 1);
  mine.object("LIST_TABLE").postAction(host::act::UserAction + 2);
  session.sleep();
  EXPECT_EQ(log, (Log{"ann 2050"}));
  bob->session.sleep();
  EXPECT_EQ(log, (Log{"ann 2050", "bob 2049"}));

  EXPECT_EQ(session.enumFormNames().size(), 1u);
  // Closing bob's form must leave the count of 1 above unchanged.
  his.close();
  EXPECT_EQ(session.enumFormNames().size(), 1u);
  EXPECT_TRUE(bob->session.enumFormNames().empty());
  EXPECT_TRUE(bob->desktop.boxes.empty());
}

}  // namespace
}  // namespace hosttest
