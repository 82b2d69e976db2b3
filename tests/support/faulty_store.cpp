/*
 * Puts a gate in front of a real store so that a test can choose which calls fail. Opening a
 * "faulty:" location runs the factory that the Faults constructor registers; it opens the real
 * store from the rest of the location and wraps it. A gated method asks Faults::check first and
 * reaches the real engine only when that answers ok, otherwise the fault is its result. The
 * wrappers share one Faults by reference, so its queues, its kill switch and its call log span the
 * stores opened through it.
 */
#include "tests/support/faulty_store.h"

namespace testsupport {

namespace {

using host::Direction;
using host::Key;
using host::Match;
using host::Row;
using host::Status;
using host::Store;
using host::TableDef;
using host::Value;

class FaultyStore final : public Store {
 public:
  FaultyStore(std::unique_ptr<Store> real, Faults& faults) : real_(std::move(real)), faults_(faults) {}

  Status describe(const std::string& t, TableDef& out) override {
    Status st = faults_.check("describe", t);
    return st.ok() ? real_->describe(t, out) : st;
  }
  Status create(const TableDef& def) override {
    Status st = faults_.check("create", def.name);
    return st.ok() ? real_->create(def) : st;
  }
  Status scan(const std::string& t, const Match& m, const Key& from, bool inclusive, Direction dir, int limit,
              std::vector<Row>& out) override {
    Status st = faults_.check("scan", t);
    // Rows left over from the caller's earlier scan must not pass for the result of a failed one.
    if (!st.ok()) out.clear();
    return st.ok() ? real_->scan(t, m, from, inclusive, dir, limit, out) : st;
  }
  Status locate(const std::string& t, const Match& m, const std::string& f, const Value& v, Row& out,
                bool& found) override {
    // Set before the check, so that an injected fault also leaves a definite answer and not the
    // caller's old value.
    found = false;
    Status st = faults_.check("locate", t);
    return st.ok() ? real_->locate(t, m, f, v, out, found) : st;
  }
  Status get(const std::string& t, const Key& k, Row& out, bool& found) override {
    found = false;
    Status st = faults_.check("get", t);
    return st.ok() ? real_->get(t, k, out, found) : st;
  }
  Status tables(std::vector<std::string>& out) override {
    // There is no table to name here, so the log entry reads "tables()".
    Status st = faults_.check("tables", "");
    if (!st.ok()) out.clear();
    return st.ok() ? real_->tables(out) : st;
  }
  Status isEmpty(const std::string& t, bool& empty) override {
    Status st = faults_.check("isEmpty", t);
    return st.ok() ? real_->isEmpty(t, empty) : st;
  }
  Status insert(const std::string& t, const Row& r) override {
    Status st = faults_.check("insert", t);
    return st.ok() ? real_->insert(t, r) : st;
  }
  Status update(const std::string& t, const Key& k, const Row& r) override {
    Status st = faults_.check("update", t);
    return st.ok() ? real_->update(t, k, r) : st;
  }
  Status remove(const std::string& t, const Key& k) override {
    Status st = faults_.check("remove", t);
    return st.ok() ? real_->remove(t, k) : st;
  }
  Status empty(const std::string& t) override {
    Status st = faults_.check("empty", t);
    return st.ok() ? real_->empty(t) : st;
  }
  Status lock(const std::string& t, const Key& k) override {
    Status st = faults_.check("lock", t);
    return st.ok() ? real_->lock(t, k) : st;
  }
  Status unlock(const std::string& t, const Key& k) override {
    Status st = faults_.check("unlock", t);
    return st.ok() ? real_->unlock(t, k) : st;
  }
  Status lockedByOther(const std::string& t, const Key& k, bool& locked) override {
    locked = false;
    Status st = faults_.check("lockedByOther", t);
    return st.ok() ? real_->lockedByOther(t, k, locked) : st;
  }
  // These three return no Status to carry a fault, so they bypass check: they are not logged and
  // still reach the engine after kill.
  uint64_t changeStamp() override { return real_->changeStamp(); }
  uint64_t waitForChange(uint64_t since, int timeoutMs) override { return real_->waitForChange(since, timeoutMs); }
  void holdReads(bool on) override { real_->holdReads(on); }

 private:
  std::unique_ptr<Store> real_;
  Faults& faults_;
};

}  // namespace

Faults::Faults() {
  host::registerStoreScheme("faulty", [this](const std::string& rest, host::Error& error) -> std::unique_ptr<Store> {
    auto real = host::openStore(rest, error);
    // When the real store does not open, the caller gets null and whatever openStore put in
    // `error`.
    if (!real) return nullptr;
    return std::make_unique<FaultyStore>(std::move(real), *this);
  });
}

// The registered factory holds `this`, so it must not stay callable once this object is gone.
Faults::~Faults() { host::registerStoreScheme("faulty", {}); }

void Faults::failNext(const std::string& op, host::Error e, int times) {
  // Faults queue behind those already waiting for the operation, whatever the table. After
  // failNext("insert", a, 2) and failNext("insert", b), three inserts fail with a, a, b and the
  // fourth goes through. A count of zero or less adds nothing.
  for (int i = 0; i < times; ++i) next_[op].push_back(e);
}

host::Status Faults::check(const std::string& op, const std::string& table) {
  calls.push_back(op + "(" + table + ")");
  // Tested before the queue, so calls made while killed use up no queued faults; those are still
  // due after revive.
  if (killed_) return Status::Fail(host::err::StorageFailure, "The database connection is gone");
  auto it = next_.find(op);
  // An operation whose faults are used up keeps an empty queue in the map, hence the second test.
  if (it == next_.end() || it->second.empty()) return Status::Ok();
  host::Error e = it->second.front();
  it->second.pop_front();
  return {e};
}

}  // namespace testsupport
