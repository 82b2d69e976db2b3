// Test support for making tables: field definitions in a word, and a check
// that fails the running test (and goes on) when the store refuses a step.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/store/store.h"

namespace testsupport {

// alpha / number: an alphanumeric field of `size` characters, a number field.
inline host::FieldDef alpha(const std::string& name, int size) { return {name, host::FieldType::Alpha, size}; }
inline host::FieldDef number(const std::string& name) { return {name, host::FieldType::Number, 0}; }

// mustSucceed: fails the running test with `what` and the store's error
// text when `st` is a failure; the test goes on.
inline void mustSucceed(const host::Status& st, const std::string& what) {
  if (!st.ok()) ADD_FAILURE() << what << ": " << st.error.text;
}

}  // namespace testsupport
