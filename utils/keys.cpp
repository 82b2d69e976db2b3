// The next-ID counter and the composition of record keys.
//
// Design note: drawing a number (getNextID).
//   The counter is the field "Next ID" of the record on which the given
//   cursor stands: the last number handed out. The record's write lock is
//   the only mutual exclusion between users drawing from the same table.
//
//   START --edit [edit(); a failure is shown and the attempts follow]-->
//   TRYING --attempt [at most 100 attempts, each failed one followed by
//            the status text "Attempting to establish lock: " + n and a
//            10 ms sleep]--> DRAWN or LOCKED
//   TRYING --100 failures--> "Warning" box, result 0 (the cursor is left in
//            edit mode, holding no lock)
//   START --the table has no record--> error shown, edit ended, result 0
//   TRYING --a failure other than "locked by another user" (the record
//            cannot be read, the value cannot be counted up, the write
//            failed: nothing stored)--> error shown, edit ended, result 0
//   An attempt on a cursor without changes to post is the whole draw in
//   one step of the engine (TCursor::increment: lock, fresh read, write
//   of the value + 1, unlock; on a database server one statement):
//   TRYING --drawn--> DRAWN --end [endEdit()]--> DONE with the number
//   TRYING --stored, unlock refused--> error shown, end: DONE with the
//            number (the end of edit gives the hold back)
//   On a cursor with changes to post (which the draw posts with the
//   number), an attempt is lockRecord(), then:
//   LOCKED --the value is not a whole number from 0 to 2^53 - 1--> error
//            shown, unlock, end: DONE with result 0
//   LOCKED --write [set("Next ID", old + 1)]--> CHANGED
//   CHANGED --post and unlock [unlockRecord(), which posts the change
//            first: one exchange with a database server]--> RELEASED
//   RELEASED --end [endEdit()]--> DONE
//   CHANGED --posted, unlock refused--> error shown, end: DONE
//   LOCKED --write refused--> unlock, end: DONE with result 0
//   CHANGED --post refused--> DROPPED [attach afresh to the same record:
//            the change is gone, edit mode ended, the lock released with
//            the old cursor]: DONE with result 0
//
//   Guarantees:
//   1. A number is returned only after its post succeeded: the store has
//      committed it, so no user, and no restart after a crash, can draw
//      it again.
//   2. When the write or the post fails, the error is shown, the change is
//      dropped with the lock, and the result is 0: a number that was never
//      stored is never handed out (another user could draw it again), and
//      a change that was not stored is never written later, over numbers
//      drawn by others in between.
//   3. The lock is released and edit mode ended on every road that took the
//      lock; each failure of those two steps is shown and changes nothing
//      else.
//   4. The cursor stays on its record on every road.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "host/core/utf8.h"
#include "utils/utils.h"

namespace utils {

namespace {

constexpr int kMaxLockAttempts = 100;
constexpr int kLockPauseMs = 10;
const char* const kCounterField = "Next ID";

// words: the runs of characters other than the space, in order.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// toLongInt: the number as a 32-bit signed whole number, its fraction cut
// off toward zero; false when it lies outside that range (or is no number).
bool toLongInt(double number, int32_t& out) {
  double whole = std::trunc(number);
  if (!(whole >= std::numeric_limits<int32_t>::min() && whole <= std::numeric_limits<int32_t>::max()))
    return false;
  out = static_cast<int32_t>(whole);
  return true;
}

// notCountable: the error of a counter that holds `stored`.
host::Error notCountable(const host::Value& stored) {
  return {host::err::BadValue, "The next-ID counter holds \"" + stored.toString() +
                                   "\", not a whole number from 0 to 9007199254740991; no number was drawn"};
}

}  // namespace

double Utils::getNextID(UIObject& /*self*/, const TCursor& nextIDTable) {
  host::Session& s = session_;
  TCursor tc = nextIDTable;  // the same cursor: the handle is copied, not the cursor

  double result = 0;
  int failedAttempts = 0;

  if (!tc.edit()) {
    // A cursor attached to nothing can never be locked: say so, and spare
    // the user a second of attempts that could only fail.
    if (!tc.isAssigned()) {
      s.fail(host::Error{host::err::NotAttached, "The next-ID cursor is not attached to a table"});
      s.errorShow();
      return 0;
    }
    s.errorShow();
  }

  if (tc.isBlank()) {
    // An empty counter table has no record to lock: waiting cannot help.
    s.fail(host::Error{host::err::NoRecord,
                       "The next-ID table \"" + tc.tableName() + "\" has no counter record; no number was drawn"});
    s.errorShow();
    if (!tc.endEdit()) s.errorShow();
    return 0;
  }

  // A cursor without changes to post draws in one step of the engine;
  // one with changes locks the record, which its post then writes with
  // the number.
  const bool oneStep = !tc.isDirty();
  bool wrote = false;
  auto attempt = [&] { return oneStep ? tc.increment(kCounterField, wrote) : tc.lockRecord(); };
  while (!attempt()) {
    if (wrote) {
      // Stored; only the unlock failed (the end of edit tries again).
      s.errorShow();
      result = tc.get(kCounterField).toNumber();
      if (!tc.endEdit()) s.errorShow();
      return result;
    }
    if (s.errorCode() != host::err::RecordLocked) {
      // The record could not be read (a value of the wrong kind, a failing
      // engine), its value cannot be counted up (the cursor shows it as
      // read), or the write failed: another attempt would fail alike.
      if (oneStep && s.errorCode() == host::err::BadValue && !host::countable(tc.get(kCounterField)))
        s.fail(notCountable(tc.get(kCounterField)));
      s.errorShow();
      if (!tc.endEdit()) s.errorShow();
      return 0;
    }
    ++failedAttempts;
    s.message("Attempting to establish lock: " + std::to_string(failedAttempts));
    s.sleep(kLockPauseMs);
    if (failedAttempts == kMaxLockAttempts) {
      s.msgStop("Warning", "Could not establish record lock on nextID Table");
      return 0;
    }
  }

  if (oneStep) {
    result = tc.get(kCounterField).toNumber();
    if (!tc.endEdit()) s.errorShow();
    return result;
  }

  // With the lock held (the record read afresh): the stored value is the
  // last number handed out. An empty counter counts as 0; a value that is
  // not a whole number within the exactly representable range draws
  // nothing (the next number could be one handed out already).
  const host::Value stored = tc.get(kCounterField);
  const double next = stored.toNumber() + 1;
  bool held = true;  // the lock is still to be given back

  if (!host::countable(stored)) {
    s.fail(notCountable(stored));
    s.errorShow();
  } else if (!tc.set(kCounterField, host::Value(next))) {
    s.errorShow();  // nothing changed in the cursor
  } else if (tc.unlockRecord()) {  // the post, then the unlock
    result = next;
    held = false;
  } else {
    s.errorShow();
    if (!tc.isDirty()) {
      result = next;  // stored; only the unlock failed (the end of edit tries again)
      held = false;
    } else if (tc.attach(TCursor(tc))) {
      // The change was not stored: a fresh cursor on the same record drops
      // it, leaves edit mode and lets the lock go with the old cursor. (Its
      // unlock and end of edit would try the post again.)
      return 0;
    }
  }

  if (held && !tc.unlockRecord()) s.errorShow();
  if (!tc.endEdit()) s.errorShow();
  return result;
}

void Utils::fillzero(std::string& fillString) {
  const size_t n = host::utf8Length(fillString);
  if (n > 0 && n < 6) fillString.insert(0, 6 - n, '0');
}

void Utils::fillInString(std::string& fillString, int16_t maxStrSize) {
  const int n = static_cast<int>(host::utf8Length(fillString));
  if (n < maxStrSize) fillString.append(static_cast<size_t>(maxStrSize - n), '0');
}

std::string Utils::makeAlphaKey(UIObject& /*self*/, const host::String& fillString,
                                const host::Number& fillNumber) {
  if (!fillString.isAssigned() || !fillNumber.isAssigned()) {
    session_.msgInfo("Parameter error", "The parameters were not assigned for makeAlphaKey()");
    return "";
  }
  const std::string& title = fillString.value();
  const double number = fillNumber.value();
  if (title.empty() || number == 0) {
    session_.msgInfo("Parameter error", "The parameters were empty");
    return "";
  }

  const std::vector<std::string> parts = words(host::utf8Repaired(title));
  if (parts.empty()) return "";

  std::string first(host::utf8Prefix(parts[0], 6));
  std::string second = parts.size() >= 2 ? std::string(host::utf8Prefix(parts[1], 3)) : "000";
  fillInString(first, 6);
  fillInString(second, 3);

  int32_t whole = 0;
  if (!toLongInt(number, whole)) {
    session_.msgInfo("Parameter error", "The number is out of range for makeAlphaKey()");
    return "";
  }
  std::string digits = std::to_string(whole);
  fillzero(digits);

  return first + second + digits;
}

std::string Utils::generateKey(UIObject& self, parameters& receivedParms) {
  std::string key;
  const double number = getNextID(self, state.tcNextID);
  if (number != 0) key = makeAlphaKey(self, host::String(receivedParms.at(TitleParm)), host::Number(number));
  return key;
}

}  // namespace utils
