/*
 * Opens the unbound two-frames form and checks its title, initial focus and object names, then
 * that one Tab moves from Dealname in the first DEALS row to the second, #RECORD5-2.
 */
#include <gtest/gtest.h>

#include "tests/host/twoframes.h"
#include "tests/support/host_fixture.h"

namespace hosttest {
namespace {

class Smoke : public HostFixture {};

TEST_F(Smoke, OpensAndAttaches) {
  registerForm(TwoFrames, [](host::Session&) { return twoFrames(); });
  auto f = openForm(TwoFrames);
  EXPECT_EQ(f.getTitle(), "Two Frames");
  EXPECT_EQ(focusName(), "Dealname");
  EXPECT_EQ(ui("LIST_TABLE").fullName(), "#PAGE2.#BOX19.LIST_TABLE");
  EXPECT_EQ(ui("#RECORD8-7").name(), "#RECORD8-7");
  press("VK_TAB");
  EXPECT_EQ(focusPath(), "#PAGE2.#BOX14.DEALS.#RECORD5-2.Dealname");
}

}  // namespace
}  // namespace hosttest
