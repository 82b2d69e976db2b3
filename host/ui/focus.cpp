// Focus moves (see the design note in focus.h) and the tab order.
#include "host/ui/focus.h"

#include <algorithm>
#include <cstddef>
#include <memory_resource>
#include <vector>

#include "host/data/rows.h"
#include "host/ui/fieldedit.h"
#include "host/ui/forminstance.h"
#include "host/ui/runtime.h"
#include "host/ui/session.h"

namespace host {

bool isTabStop(const Object& o) {
  if (o.cls != ObjectClass::Field && o.cls != ObjectClass::Button) return false;
  auto vis = o.props.find("visible");
  if (vis != o.props.end() && !vis->second.toLogical()) return false;
  auto ts = o.props.find("tabStop");
  return ts != o.props.end() ? ts->second.toLogical() : o.cls == ObjectClass::Field;
}

namespace {

// collectStops: the tab stops inside `o` in saved order; a table frame
// gives the tab stops of its current row.
void collectStops(const FormInstance& f, Object& o, std::vector<Object*>& out) {
  if (o.cls == ObjectClass::TableFrame) {
    if (TableFrame* tf = f.frameOf(&o)) {
      if (Object* rec = tf->currentRecord()) collectStops(f, *rec, out);
      return;
    }
  }
  for (auto& c : o.children) {
    if (isTabStop(*c)) {
      out.push_back(c.get());
      continue;  // the parts of a field are not stops of their own
    }
    collectStops(f, *c, out);
  }
}

std::vector<Object*> rowStops(const FormInstance& f, Object& record) {
  std::vector<Object*> out;
  collectStops(f, record, out);
  return out;
}

// focusTarget: where a move to `o` puts the focus: a table frame gives its
// current row's first tab stop (or the record), a part gives its field.
Object* focusTarget(FormInstance& f, Object& o) {
  if (o.cls == ObjectClass::TableFrame) {
    if (TableFrame* tf = f.frameOf(&o)) {
      Object* rec = tf->currentRecord();
      if (!rec) return &o;
      auto stops = rowStops(f, *rec);
      return stops.empty() ? rec : stops.front();
    }
  }
  Object* p = &o;
  while (p->container && p->cls != ObjectClass::Field &&
         (p->cls == ObjectClass::Label || p->cls == ObjectClass::EditRegion || p->container->cls == ObjectClass::Field))
    p = p->container;
  return p;
}

}  // namespace

Object* firstTabStop(FormInstance& form) {
  std::vector<Object*> seq;
  collectStops(form, form.root(), seq);
  return seq.empty() ? nullptr : seq.front();
}

Move planMoveTo(FormInstance& form, Object& target, Reason reason) {
  Move m;
  m.reason = reason;
  m.target = focusTarget(form, target);
  if (TableFrame* tf = form.frameHolding(m.target)) {
    int r = tf->rowOf(m.target);
    if (r >= 0 && r != tf->current) {
      auto c = tf->planRow(r);
      if (!c) {
        m.target = nullptr;  // a blank row that cannot take a record
        return m;
      }
      m.frame = tf;
      m.change = std::move(c);
    }
  }
  return m;
}

bool tabMove(FormInstance& form, bool backward, Move& out) {
  out = Move{};
  out.reason = Reason::UserMove;
  std::vector<Object*> seq;
  collectStops(form, form.root(), seq);
  if (seq.empty()) return false;
  Object* f = form.focusObject();
  TableFrame* tf = f ? form.frameHolding(f) : nullptr;
  int row = tf ? tf->rowOf(f) : -1;
  Object* anchor = f;  // the stop the sequence is counted from
  if (tf && row >= 0) {
    Object* rec = tf->record(row);
    auto stops = rowStops(form, *rec);
    auto pos = std::find(stops.begin(), stops.end(), f);
    if (f == rec) {
      if (stops.empty()) return false;
      if (!backward) {
        out.target = stops.front();
        return true;
      }
      anchor = stops.front();
    } else if (pos != stops.end()) {
      if (!backward && pos + 1 != stops.end()) {
        out.target = *(pos + 1);
        return true;
      }
      if (backward && pos != stops.begin()) {
        out.target = *(pos - 1);
        return true;
      }
    }
    // The next (previous) record, on its first (last) tab stop.
    if (auto c = tf->planStep(backward ? -1 : 1, false)) {
      auto next = rowStops(form, *tf->record(c->row));
      if (!next.empty()) {
        out.target = backward ? next.back() : next.front();
        out.frame = tf;
        out.change = c;
        return true;
      }
    }
    if (backward && !stops.empty()) anchor = stops.front();
    if (!backward && !stops.empty()) anchor = stops.back();
  }
  auto pos = std::find(seq.begin(), seq.end(), anchor);
  long n = static_cast<long>(seq.size());
  long i = pos == seq.end() ? (backward ? 0 : -1) : pos - seq.begin();
  long j = ((backward ? i - 1 : i + 1) % n + n) % n;
  Object* t = seq[static_cast<size_t>(j)];
  if (t == f) return false;
  out = planMoveTo(form, *t, Reason::UserMove);
  return out.target != nullptr;
}

namespace {

// groupOf: the group a tab stop belongs to: its table frame, or (outside
// table frames) null, which groups it with the stops beside it.
const Object* groupOf(const FormInstance& form, const Object* stop) {
  TableFrame* tf = stop ? form.frameHolding(stop) : nullptr;
  return tf ? &tf->object : nullptr;
}

bool isPushButton(const Object& o) {
  return o.cls == ObjectClass::Button && !(o.container && isRadioField(*o.container));
}

}  // namespace

bool groupMove(FormInstance& form, bool backward, Move& out) {
  out = Move{};
  std::vector<Object*> seq;
  collectStops(form, form.root(), seq);
  long n = static_cast<long>(seq.size());
  if (n == 0) return false;
  // The group of each stop: a table frame's stops share one; stops outside
  // table frames share one with the stops beside them (round the end too).
  std::vector<int> group(seq.size());
  int next = 0;
  for (long i = 0; i < n; ++i) {
    const Object* frame = groupOf(form, seq[i]);
    bool joins = i > 0 && frame == groupOf(form, seq[i - 1]);
    group[i] = joins ? group[i - 1] : next++;
  }
  for (long i = n - 1; i > 0 && group[i] != group[0] && groupOf(form, seq[i]) == nullptr &&
                       groupOf(form, seq[0]) == nullptr;
       --i) {
    int from = group[i];
    for (long k = i; k < n && group[k] == from; ++k) group[k] = group[0];
  }
  // Where the focus is: its stop, or (on a record) its table frame's group.
  Object* focus = form.focusObject();
  long at = -1;
  for (long i = 0; i < n && at < 0; ++i)
    if (seq[i] == focus || (groupOf(form, focus) && groupOf(form, seq[i]) == groupOf(form, focus))) at = i;
  auto wrap = [n](long i) { return (i % n + n) % n; };
  // A stop of the next (previous) group: the first whose group differs.
  long target = backward ? n - 1 : 0;
  if (at >= 0) {
    long i = at;
    for (long step = 0; step < n && group[wrap(i)] == group[at]; ++step) i += backward ? -1 : 1;
    if (group[wrap(i)] == group[at]) return false;  // one group only
    target = wrap(i);
  }
  // That group's first stop (a group may wrap round the end of the order).
  for (long step = 0; step < n && group[wrap(target - 1)] == group[target]; ++step) target = wrap(target - 1);
  out = planMoveTo(form, *seq[target], Reason::UserMove);
  return out.target != nullptr && out.target != focus;
}

bool buttonMove(FormInstance& form, Move& out) {
  out = Move{};
  std::vector<Object*> seq;
  collectStops(form, form.root(), seq);
  std::vector<Object*> buttons;
  for (Object* o : seq)
    if (isPushButton(*o)) buttons.push_back(o);
  if (buttons.empty()) return false;
  Object* focus = form.focusObject();
  auto pos = std::find(buttons.begin(), buttons.end(), focus);
  Object* target = pos == buttons.end() ? buttons.front() : *(pos + 1 == buttons.end() ? buttons.begin() : pos + 1);
  if (target == focus) return false;
  out = planMoveTo(form, *target, Reason::UserMove);
  return out.target != nullptr;
}

void settleFocus(Session& s, FormInstance& form) {
  Object* focus = form.focusObject();
  TableFrame* tf = focus ? form.frameHolding(focus) : nullptr;
  if (!tf || !tf->bound() || form.closed) return;
  int row = tf->rowOf(focus);
  if (row < 0 || (row == tf->current && sameValues(tf->currentKey(), form.focusKey))) return;
  RecordChange c;
  c.row = tf->current;
  c.refresh = true;
  Move m;
  m.target = tf->sameIn(focus, tf->current);
  m.reason = Reason::RefreshMove;
  m.frame = tf;
  m.change = c;
  form.focusKey = tf->currentKey();  // once, whatever the handlers do
  if (m.target) runMove(s, form, m);
}

bool runMove(Session& s, FormInstance& form, const Move& move) {
  if (!move.target || move.target->form != &form) {
    s.fail(Error{err::MoveRefused, "The focus cannot move there.", true});
    return false;
  }
  const RecordChange* change = move.change ? &*move.change : nullptr;
  TableFrame* frame = move.frame;
  if (change && frame && !change->insert && !change->refresh && change->row == frame->current &&
      (!frame->bound() || sameValues(change->key, frame->currentKey())))
    change = nullptr;
  Object* old = form.focusObject();
  if (old == move.target && !change) return true;

  // The chains: L is left (innermost first), reached is entered (outermost
  // first); their common outer part stays, except a record of the frame
  // whose record changes. A form's tree is shallow: the chains live on the
  // stack unless it is deep. Every node lives while handlers run: nodes
  // never leave an open form, and a move runs inside an event, so a form
  // closed by a handler is kept until the outermost event ends
  // (Session::closeForm).
  std::byte chainSpace[64 * sizeof(Object*)];
  std::pmr::monotonic_buffer_resource chainMemory(chainSpace, sizeof chainSpace);
  std::pmr::vector<Object*> L(&chainMemory), reached(&chainMemory);
  L.reserve(16);
  reached.reserve(16);
  for (Object* p = old; p; p = p->container) L.push_back(p);
  for (Object* p = move.target; p; p = p->container) reached.push_back(p);
  while (!L.empty() && !reached.empty() && L.back() == reached.back() &&
         !(change && frame->rowOf(reached.back()) >= 0)) {
    L.pop_back();
    reached.pop_back();
  }
  std::reverse(reached.begin(), reached.end());

  auto fire = [&](Object* o, EventKind kind) {
    Event e;
    e.kind = kind;
    e.reasonCode = move.reason;
    e.target = o;
    e.destination = move.target;
    s.dispatch(*o, e);
    return e.refused;
  };
  auto refused = [&](Object* o, const char* what) {
    s.fail(Error{err::MoveRefused, std::string(what) + " of \"" + o->name + "\" refused the move.", true});
    return false;
  };

  for (Object* o : L) {
    if (fire(o, EventKind::CanDepart)) return refused(o, "canDepart");
    if (form.closed) return false;
  }
  for (Object* o : reached) {
    if (fire(o, EventKind::CanArrive)) return refused(o, "canArrive");
    if (form.closed) return false;
  }
  // The record left is stored before anything else happens to it.
  if (TableFrame* oldTf = old ? form.frameHolding(old) : nullptr) {
    int r = oldTf->rowOf(old);
    Object* rec = oldTf->record(r);
    if (rec && std::find(L.begin(), L.end(), rec) != L.end()) {
      // With nothing to post (post() would do nothing) no data changes.
      bool posting = oldTf->pending();
      if (posting && !oldTf->post()) {
        s.errorShow();
        s.message(EscapeHint);
        return false;
      }
      if (posting && (!change || frame != oldTf)) form.refill();
    }
  }
  for (Object* o : L) fire(o, EventKind::Depart);
  for (Object* o : L) fire(o, EventKind::RemoveFocus);
  if (form.closed) return false;
  if (change && !frame->apply(*change)) {
    s.errorShow();
    return false;
  }
  form.focus = move.target->weak_from_this();
  form.fieldEdit.end();
  TableFrame* newTf = form.frameHolding(move.target);
  if (newTf) form.focusKey = newTf->currentKey();  // into the room of the last one
  else form.focusKey.clear();
  for (Object* o : reached) fire(o, EventKind::Arrive);
  fire(move.target, EventKind::SetFocus);
  return true;
}

}  // namespace host
