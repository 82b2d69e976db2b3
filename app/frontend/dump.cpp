/*
 * Turns the live state of a session into JSON by reading it through the inspection helpers and
 * changing nothing. dumpState starts from the active form's dump, made by dumpForm, and adds the
 * session-wide keys to the same object. Host values pass through jsonOf, so an unassigned value
 * becomes null wherever it occurs. The JSON type used keeps keys in the order they are added, so
 * the order of the assignments is the order of the output. dumpLine then writes the finished
 * object as text.
 */
#include "app/frontend/dump.h"

#include <cmath>

#include "app/frontend/formview.h"

namespace frontend {

using host::Object;
using host::ObjectClass;
using json = nlohmann::ordered_json;

namespace {

// A row of 0 or less means that the object is in no row, and becomes null.
json rowJson(const Object& o) {
  int row = rowOf(o);
  return row > 0 ? json(row) : json(nullptr);
}

bool isField(const Object& o) { return o.cls == ObjectClass::Field; }

}  // namespace

json jsonOf(const host::Value& v) {
  if (!v.isAssigned()) return nullptr;
  if (v.isLogical()) return v.toLogical();
  if (v.isNumber()) {
    double d = v.toNumber();
    // Whole numbers are written as integers, so an amount of 12500000 does not appear as
    // 12500000.0. The limit lies below 2^53, where the conversion is exact; the finite test must
    // come first, since converting infinity or NaN to an integer is undefined.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15) return static_cast<long long>(d);
    return d;
  }
  // Values of the remaining types are given as their text.
  return v.toString();
}

json dumpForm(host::Session& session, const Object& root) {
  json out;
  out["form"] = formTitle(root);
  out["mode"] = modeName(root);

  const Object* focus = session.focus();
  // The session has one focus for all its forms; if it lies in another form, this one reports
  // null.
  if (focus && formRootOf(*focus) == &root)
    out["focus"] = {{"name", focus->fullName()}, {"row", rowJson(*focus)}};
  else
    out["focus"] = nullptr;
  // The field edited in place: its cursor (characters before it) and what
  // the arrows move.
  host::inspect::EditedField edited = editedField(root);
  if (edited.field)
    out["edit"] = {{"field", edited.field->fullName()},
                   {"cursor", edited.cursor},
                   {"arrows", edited.arrowsInField ? "field" : "records"}};
  else
    out["edit"] = nullptr;

  json frames = json::array();
  json fields = json::array();
  json radio = json::object();
  // A single walk over the form fills the frames, the fields and the radio values. For each table
  // frame an inner walk gathers the fields of every live record.
  walk(root, [&](const Object& o) {
    if (o.cls == ObjectClass::TableFrame) {
      int current = currentRow(o);
      json records = json::array();
      for (const Object* rec : liveRecords(o)) {
        json values = json::object();
        walk(*rec, [&](const Object& f) {
          // Keyed by the short name, so of two fields with the same name in one record the later
          // one is kept.
          if (isField(f)) values[f.name] = jsonOf(fieldValue(session, f));
        });
        host::RecordLock lock = lockOf(*rec);
        // `lockedBy` is null both for an unlocked record and for a locked one whose holder is not
        // known; `locked` tells them apart.
        records.push_back({{"row", rowOf(*rec)},
                           {"name", rec->name},
                           {"color", jsonOf(prop(*rec, "color"))},
                           {"translucent", jsonOf(prop(*rec, "translucent"))},
                           {"blank", isBlankRecord(session, *rec)},
                           {"locked", lock.locked},
                           {"lockedBy", lock.locked && !lock.holder.empty() ? json(lock.holder) : json(nullptr)},
                           {"fields", values}});
      }
      frames.push_back({{"name", o.name},
                        {"fullName", o.fullName()},
                        {"table", o.boundTable.empty() ? json(nullptr) : json(o.boundTable)},
                        {"currentRow", current > 0 ? json(current) : json(nullptr)},
                        {"records", records}});
    }
    if (isField(o)) {
      fields.push_back({{"name", o.fullName()},
                        {"row", rowJson(o)},
                        {"value", jsonOf(fieldValue(session, o))},
                        {"tabStop", jsonOf(prop(o, "tabStop"))},
                        {"translucent", jsonOf(prop(o, "translucent"))},
                        {"frame.style", jsonOf(prop(o, "frame.style"))},
                        {"frame.thickness", jsonOf(prop(o, "frame.thickness"))}});
      // Radio fields are listed in `fields` as well. Here the short name is the key, so a later
      // field of the same name replaces an earlier one.
      if (isRadio(o)) radio[o.name] = jsonOf(fieldValue(session, o));
    }
  });
  out["tableFrames"] = frames;
  out["fields"] = fields;
  out["radio"] = radio;
  return out;
}

json dumpState(host::Session& session, const std::string& status, const std::vector<ShownBox>& boxes) {
  json out;
  // Both branches assign `out` as a whole, so this must come before the keys added below, which
  // would otherwise be lost.
  if (const Object* root = activeRoot(session)) {
    out = dumpForm(session, *root);
  } else {
    out = {{"form", nullptr},   {"mode", nullptr},          {"focus", nullptr},
           {"tableFrames", json::array()}, {"fields", json::array()}, {"radio", json::object()}};
  }
  json forms = json::array();
  for (const Object* root : openForms(session)) forms.push_back(formTitle(*root));
  out["forms"] = forms;
  out["status"] = status;
  json shown = json::array();
  for (const auto& b : boxes)
    shown.push_back({{"kind", boxKindName(b.box.kind)}, {"title", b.box.title}, {"text", b.box.text}, {"answer", b.answer}});
  out["boxes"] = shown;
  json env = json::object();
  for (const auto& [k, v] : session.environment()) env[k] = v;
  out["env"] = env;
  return out;
}

std::string dumpLine(const json& dump) { return dump.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace frontend
