/*
 * Builds a small working database with forms, dialogs and users around the utils library, and
 * gives tests short ways to act on it. The LibraryFixture constructor depends on its order: alias
 * and database location first, then the library and forms, then the tables, and last the first
 * User, whose constructor opens both the library and a cursor on the counter table. Scripted
 * dialogs talk to tests through a shared DialogScript, which supplies the reply and collects what
 * the dialog received. The store helpers go through the first user's session, while drawInChild
 * sets up a host of its own for use in another process.
 */
#include "tests/support/library_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/data/datamodel.h"
#include "host/ui/event.h"
#include "host/ui/object.h"
#include "tests/support/engines.h"
#include "tests/support/schema.h"
#if TESTS_WITH_POSTGRES
#include "testkit/pg_scratch.h"
#endif

namespace libtest {

namespace {

using host::ObjectClass;
using host::Rect;

// Forms with tables open their data model through DataModel::open, which
// the host reaches only weakly: this reference keeps it in every program
// that uses the fixture.
[[maybe_unused]] auto* const kDataModelOpen = &host::DataModel::open;

// The action by which a scripted dialog ends its caller's wait.
constexpr int kDialogDone = host::act::UserAction + 4001;

using testsupport::alpha;
using testsupport::mustSucceed;
using testsupport::number;

// A table frame with one record object holding the given bound fields.
void addFrame(host::Object& container, const std::string& name, const std::string& table, int y,
              const std::string& recordName,
              const std::vector<std::pair<std::string, std::string>>& fields) {
  host::Object& frame = container.add(ObjectClass::TableFrame, name, Rect{100, y, 6000, 1800});
  frame.bind(table);
  host::Object& record = frame.add(ObjectClass::Record, recordName, Rect{0, 75, 5800, 400});
  int x = 100;
  for (const auto& [fieldName, tableField] : fields) {
    // Fields are 2500 wide and start 2700 apart: the first at 100, the second at 2800, ending at
    // 5300. A third would end at 8000, past the record's width of 5800.
    record.add(ObjectClass::Field, fieldName, Rect{x, 0, 2500, 350})
        .bind(table, tableField)
        .set("tabStop", host::Value(true));
    x += 2700;
  }
}

}  // namespace

void createLibraryTables(host::Store& store, double counter) {
  mustSucceed(store.create({NextIdTable, {alpha("Counter", 10), number("Next ID")}, 1, {}}), "NEXTID.DB");
  mustSucceed(store.create({DealsTable, {alpha("Deal Index", 15), alpha("Dealname", 40)}, 1, {}}), "DEALS.DB");
  // The number after the field list is how many leading fields form the key. With 2, one deal can
  // have several investors, but each pair only once.
  mustSucceed(store.create({LinksTable,
                            {alpha("Deal Index", 15), alpha("Investor Index", 15), alpha("Investor Type", 20)},
                            2,
                            {}}),
              "DEA-INV.DB");
  mustSucceed(store.create({InvestorsTable, {alpha("Investor Index", 15), alpha("Investor", 40)}, 1, {}}),
              "INVESTOR.DB");
  mustSucceed(store.insert(NextIdTable, {host::Value("NEXT"), host::Value(counter)}), "counter record");
}

void DialogScript::accept(const std::string& title, const std::string& selection) {
  // Drops entries of an earlier reply, so an old "Selection" cannot survive into a reply that has
  // none.
  reply.clear();
  reply.set("Action", "Accept");
  reply.set("Title", title);
  if (!selection.empty()) reply.set("Selection", selection);
}

void registerDialog(host::Host& host, const std::string& aliasPath, std::shared_ptr<DialogScript> script) {
  // The factory shares ownership of the script, so the script lives as long as the registration.
  // Each opening builds a new form on the same script, so counts and records add up over openings.
  host.registerForm(aliasPath, [script](host::Session&) {
    host::FormSpec spec;
    spec.title = "Dialog";
    spec.root = std::make_shared<host::Object>(ObjectClass::Form, "#FORM1", Rect{0, 0, 5000, 3000});
    spec.root->add(ObjectClass::Page, "#PAGE2", Rect{0, 0, 5000, 3000});
    spec.root->on(host::EventKind::Open, [script](host::UIObject&, host::Event&) { ++script->opened; });
    spec.root->on(host::EventKind::Action, [](host::UIObject& self, host::Event& e) {
      // Only the scripted end action closes the dialog; other actions are left alone.
      if (e.id() != kDialogDone) return;
      host::Form f;
      if (f.attach(self)) f.formReturn(host::Value("OK"));
    });
    spec.methods["getParms"] = [script](host::UIObject& formSelf, host::DynArray& parms) {
      // Runs first, so the callback does not yet find this call's set in `sent`, and it can still
      // change `endsWait` for this same opening.
      if (script->whileOpen) script->whileOpen();
      script->sent.push_back(parms);
      host::Form f;
      // A "?" keeps `titles` in step with `sent` when the form cannot be attached.
      script->titles.push_back(f.attach(formSelf) ? f.getTitle() : std::string("?"));
      // With `endsWait` false nothing is posted here, and the test must end the caller's wait in
      // another way.
      if (script->endsWait) formSelf.postAction(kDialogDone);
    };
    spec.methods["returnParms"] = [script](host::UIObject&, host::DynArray& parms) {
      ++script->returned;
      // Merges into the caller's set: keys that the reply lacks keep their values, and an empty
      // reply changes nothing.
      for (const auto& [key, value] : script->reply.items()) parms.set(key, value);
    };
    return spec;
  });
}

void registerDealForm(host::Host& host) {
  host.registerForm(DealForm, [](host::Session&) {
    host::FormSpec spec;
    spec.title = "Deals";
    spec.root = std::make_shared<host::Object>(ObjectClass::Form, "#FORM1", Rect{0, 0, 14000, 9000});
    host::Object& page = spec.root->add(ObjectClass::Page, "#PAGE2", Rect{0, 0, 14000, 9000});
    // The frames are 1800 high and start 2100 apart, at 100, 2200 and 4300, so they do not
    // overlap.
    addFrame(page, "DEALS", DealsTable, 100, "#RECORD5",
             {{"Deal_Index", "Deal Index"}, {"Dealname", "Dealname"}});
    addFrame(page, "LIST_TABLE", LinksTable, 2200, "#RECORD8",
             {{"Investor_Index", "Investor Index"}, {"Investor_Type", "Investor Type"}});
    addFrame(page, "INVESTORS", InvestorsTable, 4300, "#RECORD11",
             {{"Investor_Key", "Investor Index"}, {"Investor", "Investor"}});
    spec.dataModel.tables = {DealsTable, LinksTable, InvestorsTable};
    spec.dataModel.links = {host::Link{DealsTable, {"Deal Index"}, LinksTable, {"Deal Index"}, true}};
    return spec;
  });
}

std::string shown(const host::Box& box) {
  // Stays "?" for a kind that the switch does not list.
  const char* kind = "?";
  switch (box.kind) {
    case host::BoxKind::Info: kind = "Info"; break;
    case host::BoxKind::Stop: kind = "Stop"; break;
    case host::BoxKind::Question: kind = "Question"; break;
    case host::BoxKind::Error: kind = "Error"; break;
  }
  return std::string(kind) + ":" + box.title + "|" + box.text;
}

std::string TestDesktop::showBox(const host::Box& box) {
  screen.push_back(shown(box));
  return RecordingDesktop::showBox(box);
}

void TestDesktop::status(const std::string& text) {
  screen.push_back("status:" + text);
  RecordingDesktop::status(text);
  // Comes last, so the callback already finds this text in `screen`.
  if (onStatus) onStatus(text);
}

User::User(host::Host& host) : session(host, desktop) {
  // Failures here are non-fatal: the User still comes into being, and later calls on the library
  // or the cursor may fail in turn.
  if (!lib.open(session, ":WORK:utils")) ADD_FAILURE() << "the utils library does not open";
  if (!nextID.open(session, NextIdTable)) ADD_FAILURE() << "NEXTID.DB does not open";
}

// Closes the cursor while its session is still alive.
User::~User() { nextID.close(); }

double User::counter() {
  host::Row row;
  bool found = false;
  // Goes to the store and not through `nextID`, so reading the value does not move the user's
  // cursor.
  host::Status st = session.store().get(NextIdTable, {host::Value("NEXT")}, row, found);
  // The size test guards row[1] below; -1 is returned along with the failure.
  if (!st.ok() || !found || row.size() < 2) {
    ADD_FAILURE() << "no counter record";
    return -1;
  }
  return row[1].toNumber();
}

std::vector<std::string> User::boxes() const {
  std::vector<std::string> out;
  for (const host::Box& b : desktop.boxes) out.push_back(b.title + "|" + b.text);
  return out;
}

std::vector<std::string> User::shownBoxes() const {
  std::vector<std::string> out;
  for (const host::Box& b : desktop.boxes) out.push_back(shown(b));
  return out;
}

void User::clearLog() {
  // `screen` is kept apart from the base desktop's logs, so it has to be cleared together with
  // them.
  desktop.screen.clear();
  desktop.boxes.clear();
  desktop.statusLog.clear();
  desktop.shapes.clear();
}

LibraryFixture::LibraryFixture(const std::string& engine, const testsupport::Faults* faults) {
  host.setAlias("WORK", dir.path());
  std::string location = dir.path();
  // Any other engine name keeps the tables in the temporary directory.
  if (engine == "postgres") {
#if TESTS_WITH_POSTGRES
    auto schema = std::make_shared<pgtest::Scratch>();
    if (!schema->error().empty()) ADD_FAILURE() << "no scratch schema: " << schema->error();
    location = schema->conninfo();
    // The void pointer still runs the right deleter and spares the header the PostgreSQL type.
    // `scratch` is declared before `host` and the users, so the schema outlives them; when set, it
    // also tells the destructor that there is no SQLite file to check.
    scratch = schema;
#else
    ADD_FAILURE() << "built without the PostgreSQL engine";
#endif
  }
  // With faults, "/tmp/x" becomes "faulty:/tmp/x". The setup below goes through that location too,
  // so its creates and the counter insert are already in `calls` when a test starts, and faults
  // queued earlier would hit them.
  host.setDatabase(faults ? faults->location(location) : location);
  utils::Utils::registerWith(host);
  registerDealForm(host);
  registerDialog(host, ":WORK:ADDDLG", addDialog);
  registerDialog(host, ":WORK:LOOKUP", lookupDialog);
  {
    host::Error error;
    // This store lives only in this block, so it is closed before the first user opens a session.
    std::unique_ptr<host::Store> store = host::openStore(host.database(), error);
    if (!store) {
      ADD_FAILURE() << "the database does not open: " << error.text;
    } else {
      createLibraryTables(*store, 41);
    }
  }
  // Must follow the table creation, as the User opens its cursor on NEXTID.DB at once.
  user = std::make_unique<User>(host);
}

LibraryFixture::~LibraryFixture() {
  // Whatever a test did to the tables, the SQLite file is sound.
  if (!scratch) {
    // Runs before the members are destroyed, so the directory still exists.
    EXPECT_EQ(testsupport::integrityCheck(dir.path()), "ok");
  }
}

User& LibraryFixture::second() {
  // Made on the first call; later calls return the same user.
  if (!user2) user2 = std::make_unique<User>(host);
  return *user2;
}

host::Form LibraryFixture::openDealForm(User& u) {
  host::Form form;
  EXPECT_TRUE(form.open(u.session, DealForm)) << u.session.pendingError().text;
  EXPECT_TRUE(form.edit()) << u.session.pendingError().text;
  return form;
}

host::UIObject LibraryFixture::field(const host::Form& form, const std::string& name) { return form.object(name); }

host::UIObject LibraryFixture::newRecord(host::Form& form, const std::string& /*frame*/,
                                         const std::string& fieldName) {
  host::UIObject f = field(form, fieldName);
  EXPECT_TRUE(f.moveTo());
  // A record already being inserted is kept, so Insert is pressed only when needed. The field is
  // then looked up again, because the frame now stands on another record. The frame's name is not
  // used: the field name alone decides where the focus goes.
  if (!f.inserting()) {
    f.session().key("VK_INSERT");
    f = field(form, fieldName);
  }
  EXPECT_TRUE(f.inserting());
  return f;
}

host::UIObject LibraryFixture::moveToRecord(host::Form& form, const std::string& frame,
                                            const std::string& fieldName, const host::Key& key) {
  // A cursor attached to the frame finds the record, and resync then brings the frame to it. The
  // field is looked up only after that, since its name resolves to the frame's current record.
  host::UIObject tf = field(form, frame);
  host::TCursor tc;
  EXPECT_TRUE(tc.attach(tf));
  // The key must hold one or two values: one for DEALS.DB or INVESTOR.DB, two for DEA-INV.DB.
  if (key.size() == 1) {
    EXPECT_TRUE(tc.qlocate(key[0]));
  } else {
    EXPECT_TRUE(tc.qlocate(key[0], key[1]));
  }
  EXPECT_TRUE(tf.resync(tc));
  host::UIObject f = field(form, fieldName);
  EXPECT_TRUE(f.moveTo());
  return field(form, fieldName);
}

void LibraryFixture::configureMasterAdd(User& u, host::UIObject& self) {
  // The arguments are positional. The flag before the dialog path is false for this master add and
  // true for the detail add below; both pass the user's one counter cursor.
  u.utils()->initLib(self, DealsTable, "", "Deal Index", LinksTable, "Investor Index", "", u.nextID, "Add Deal",
                    false, ":WORK:ADDDLG");
}

void LibraryFixture::configureDetailAdd(User& u, host::UIObject& self) {
  u.utils()->initLib(self, InvestorsTable, "", "Investor Index", LinksTable, "Investor Index", "", u.nextID,
                    "Add Investor", true, ":WORK:ADDDLG");
}

void LibraryFixture::addDeal(const std::string& key, const std::string& name) {
  mustSucceed(user->session.store().insert(DealsTable, {host::Value(key), host::Value(name)}), "deal " + key);
}

void LibraryFixture::addLink(const std::string& deal, const std::string& investor, const std::string& type) {
  // An omitted type is stored as a blank value, not as an empty string.
  host::Value t = type.empty() ? host::Value() : host::Value(type);
  mustSucceed(user->session.store().insert(LinksTable, {host::Value(deal), host::Value(investor), t}),
              "link " + deal + "/" + investor);
}

bool LibraryFixture::hasLink(const std::string& deal, const std::string& investor) {
  host::Row row;
  bool found = false;
  // A missing link is an ok status with `found` false; only a refused read fails the test.
  mustSucceed(user->session.store().get(LinksTable, {host::Value(deal), host::Value(investor)}, row, found),
              "get link");
  return found;
}

int LibraryFixture::countRecords(const std::string& table) {
  std::vector<host::Row> rows;
  // The empty match and start key select the whole table. The limit caps the count at 1000000.
  mustSucceed(user->session.store().scan(table, {}, {}, false, host::Direction::Forward, 1000000, rows), "scan");
  return static_cast<int>(rows.size());
}

int drawInChild(const std::string& dir, int count, int fd) {
  host::Host h;
  // No tables are created here, so the counter table must already exist in `dir`.
  h.setAlias("WORK", dir);
  utils::Utils::registerWith(h);
  // A failure recorded by this constructor in a forked child does not reach the parent's test; the
  // parent has only the lines written and the return value to judge by.
  User u(h);
  host::UIObject self;
  std::string out;
  for (int i = 0; i < count; ++i) {
    const double n = u.utils()->getNextID(self, u.nextID);
    // The cast drops the decimals: 42.0 gives "42", where to_string on the double would give
    // "42.000000".
    out += std::to_string(static_cast<long long>(n)) + "\n";
  }
  // write may take only part of the data. If it takes 4 of the 6 bytes of "42\n43\n", the next
  // turn sends the remaining 2 from offset 4. All draws are finished before the first write.
  for (size_t done = 0; done < out.size();) {
    ssize_t w = write(fd, out.data() + done, out.size() - done);
    // An error ends the output early, so the reader gets fewer than `count` lines. `fd` stays open
    // for the caller to close.
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  int warnings = 0;
  // The comparison adds 1 for each box titled "Warning", whatever its kind.
  for (const host::Box& b : u.desktop.boxes) warnings += b.title == "Warning";
  return warnings;
}

}  // namespace libtest
