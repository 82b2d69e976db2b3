// Engine-neutral helpers of the table contract (host/store/store.h): checking a
// table definition, finding fields by name, fitting a value to a field's
// type, and the texts of the storage errors, so that every engine, the
// cursors and the data model say the same thing in the same words.
//
// Nothing here touches an engine; everything is a pure function of its
// arguments. Threads: safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "host/core/error.h"
#include "host/store/store.h"
#include "host/core/value.h"

namespace host {

// fieldIndex: the position of `field` in `def` (matched without regard to
// case), or -1 when the table has no such field.
int fieldIndex(const TableDef& def, std::string_view field);

// checkDef: whether `def` can be created: a name that is not empty, holds no
// control characters and does not begin with "__" (reserved for the
// engines' own tables); at least one field; unique field names (without
// regard to case) free of control characters; 1 <= keyCount <= fields; every
// index naming a field. Fails with err::BadValue and a text naming the fault.
Status checkDef(const TableDef& def);
// defFault: what checkDef finds wrong with `def` ("" when nothing): besides
// the above, a reference without a master or fields, or whose fields are not
// distinct fields of the table.
std::string defFault(const TableDef& def);
// referenceFault: what is wrong with `ref` of `def` towards `master` (""
// when nothing): it needs one field per key field of the master, each of
// the type of its key field.
std::string referenceFault(const TableDef& def, const Reference& ref, const TableDef& master);
// refusalText: the text of a delete of the record `masterRow` of `master`
// refused by `ref` of the table `referring`, which has `count` records that
// refer to it.
std::string refusalText(const Reference& ref, const TableDef& master, const Row& masterRow,
                        std::string_view referring, size_t count);
// referred: err::Referred, refusing a delete (or a change of key) of a
// record of `master` that `count` records of `referring` refer to.
Error referred(std::string_view master, std::string_view referring, size_t count, bool keyChange);

// fitValue: `in` as a value of the field's type, in `out`. Unassigned and
// "" give unassigned (a blank field). Alpha: text of at most `size`
// characters (numbers and logicals as their text); Alpha, Memo and FmtMemo
// text never holds a NUL character; Number: a number, or
// text that reads as one; LongInt: a whole number in 32-bit range; Logical:
// a logical, "True"/"False"/"Yes"/"No" (any case) or a number; Memo,
// FmtMemo, Graphic, OLE: text (the bytes). Fails with err::BadValue naming
// the field; `out` is then unassigned.
Status fitValue(const FieldDef& field, const Value& in, Value& out);

// fitRow: every value of `row` fitted to `def` (see fitValue); err::BadValue
// when the row has the wrong number of values or a key field is blank.
Status fitRow(const TableDef& def, const Row& row, Row& out);
// fitKey: the values of `key` fitted to the leading key fields of `def`;
// err::BadValue when there are more values than key fields.
Status fitKey(const TableDef& def, const Key& key, Key& out);

// keyOf: the key of `row` (its first keyCount values).
Key keyOf(const TableDef& def, const Row& row);

// The storage errors, one text each.
Error tableNotFound(std::string_view table);
Error fieldNotFound(std::string_view table, std::string_view field);
Error tableExists(std::string_view table);
Error keyViolation(std::string_view table);
Error recordLocked(std::string_view table);
// recordLocked: the same naming the record by its key values and, when it
// is known ("" otherwise), the user who holds it: The record "ACME00HOL000042"
// is locked by another user, ann (table "DEALS.DB").
Error recordLocked(std::string_view table, const Key& key, std::string_view holder);
Error notLocked(std::string_view table);
Error noRecord(std::string_view table);

}  // namespace host
