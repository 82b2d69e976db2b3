// The dump: the state of the active form as one JSON object, for scripts
// and tests (the script command `dump` prints it as one line).
//
// The format is stable: scripts outside the project read it. Keys are never
// renamed or removed; new keys may be added. docs/frontend.md describes every
// key. Properties carry their host names ("color", "translucent", "tabStop",
// "frame.style", "frame.thickness"); rows count from 1 (the first visible row
// of a table frame); `null` stands for "none" (no row, no value).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/ui/desktop.h"
#include "host/ui/inspect.h"
#include "host/ui/object.h"
#include "host/ui/session.h"

namespace frontend {

using host::inspect::boxKindName;
using host::inspect::ShownBox;

// jsonOf: a host value as JSON: a string, a number, true/false, or null when
// unassigned.
nlohmann::ordered_json jsonOf(const host::Value& v);

// dumpForm: the form whose form object is `root`: its title and mode, the
// focused object, the live records of every table frame, every field and the
// value of every radio button field.
nlohmann::ordered_json dumpForm(host::Session& session, const host::Object& root);

// dumpState: the whole dump: the active form (dumpForm; its keys at the top
// level, null values when no form is open), the titles of the open forms,
// the status line, `boxes` and the environment strings.
nlohmann::ordered_json dumpState(host::Session& session, const std::string& status, const std::vector<ShownBox>& boxes);

// dumpLine: `dump` as one line of JSON. Text that is not well-formed UTF-8
// (a database may hold any bytes) is written with U+FFFD in place of each
// ill-formed piece, so the line is always valid JSON and never aborts.
std::string dumpLine(const nlohmann::ordered_json& dump);

}  // namespace frontend
