// A host fixture on the two-frames test form (tests/host/twoframes.h):
// `open(adjust)` registers the design, lets the test change it first
// (handlers, properties) and opens it; `in(root, name)` finds an object of
// the design while it is being changed. For the bound form,
// `createBoundTables` fills a store with the deals, links and investors the
// frames show, and `rowValues` reads back what a frame's rows show.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/ui/form.h"
#include "host/ui/object.h"
#include "host/ui/runtime.h"
#include "host/store/store.h"
#include "tests/host/twoframes.h"
#include "tests/support/host_fixture.h"
#include "tests/support/schema.h"

namespace hosttest {

// Adjust: a test's changes to the design before the form opens.
using Adjust = std::function<void(host::Object& root)>;

// twoFramesDesign: the design (bound to the tables when `bound`) after
// `adjust`, when given, has had its say on it.
inline host::FormDesign twoFramesDesign(Adjust adjust = {}, bool bound = false) {
  return [adjust = std::move(adjust), bound](host::Session&) {
    auto spec = twoFrames(bound);
    if (adjust) adjust(*spec.root);
    return spec;
  };
}

class TwoFramesTest : public HostFixture {
 protected:
  // open: the test form, after `adjust` has had its say on the design.
  void open(Adjust adjust = {}) {
    registerForm(TwoFrames, twoFramesDesign(std::move(adjust)));
    form = openForm(TwoFrames);
  }
  // in: the object `name` of the design `root` (it must be there).
  static host::Object& in(host::Object& root, std::string_view name) { return *host::lookup(root, name); }

  host::Form form;
};

// createBoundTables: the tables of the bound form in `store`: DEALS.DB
// ("Deal Index" A15 key, "Dealname" A40) with deals D1..D6 ("Deal 1"..),
// INVESTOR.DB ("Investor Index" A15 key, "Investor" A40) with I1..I9
// ("Investor 1"..), and DEA-INV.DB ("Deal Index", "Investor Index", both
// A15 and key) linking D1 to I1..I3, D2 to none and D3 to I1..I9 (more
// than the detail's 7 rows). A refusal fails the running test.
inline void createBoundTables(host::Store& store) {
  using testsupport::alpha;
  auto ok = [](const host::Status& s) { testsupport::mustSucceed(s, "bound tables"); };
  auto link = [&](const char* deal, int inv) {
    ok(store.insert(LinksDb, {host::Value(deal), host::Value("I" + std::to_string(inv))}));
  };
  ok(store.create({DealsDb, {alpha("Deal Index", 15), alpha("Dealname", 40)}, 1, {}}));
  ok(store.create({LinksDb, {alpha("Deal Index", 15), alpha("Investor Index", 15)}, 2, {}}));
  ok(store.create({InvestorsDb, {alpha("Investor Index", 15), alpha("Investor", 40)}, 1, {}}));
  for (int d = 1; d <= 6; ++d)
    ok(store.insert(DealsDb, {host::Value("D" + std::to_string(d)), host::Value("Deal " + std::to_string(d))}));
  for (int i = 1; i <= 9; ++i)
    ok(store.insert(InvestorsDb, {host::Value("I" + std::to_string(i)), host::Value("Investor " + std::to_string(i))}));
  for (int i = 1; i <= 3; ++i) link("D1", i);
  for (int i = 1; i <= 9; ++i) link("D3", i);
}

// rowValues: the values that `field` shows in every row of `frame`, "-"
// for a blank row.
inline std::vector<std::string> rowValues(const host::UIObject& frame, const std::string& field) {
  std::vector<std::string> out;
  host::UIObject rec, fld;
  for (std::string n = frame.first(); !n.empty(); n = rec.next()) {
    rec.attach(frame, n);
    fld.attach(rec, field);
    out.push_back(rec.blankRecord() ? "-" : fld.get("value").toString());
  }
  return out;
}

}  // namespace hosttest
