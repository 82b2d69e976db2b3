// The utils library's shared frame: its types, constants and module-level
// state.
//
// `State` exists once for the open library (one instance per host session)
// and is shared by every form that has the library open; it ends when the
// last form closes the library. Nothing in it is owned by a caller: cursors
// and handles here are the library's own, attached afresh to what callers
// hand over. Private values that single operations keep from one call to
// the next live here too, grouped under the operation that owns them.
#pragma once

#include <string>

#include "host/ui/form.h"
#include "host/ui/object.h"
#include "host/data/table.h"
#include "host/core/value.h"

namespace utils {

// A dialog parameter set, and the omit list of the field colouring.
using parameters = host::DynArray;
using strDynArray = host::DynArray;

// Keys of a parameter set.
inline const std::string ActionParm = "Action";
inline const std::string TitleParm = "Title";
inline const std::string TextParm = "Text";
inline const std::string selectParm = "Selection";

// Values of the "Action" entry.
inline const std::string constAccept = "Accept";
inline const std::string constCancel = "Cancel";
inline const std::string constHelp = "Help";

// Application action codes (added to host::act::UserAction).
inline constexpr int ListItemMoveTo = 1;
inline constexpr int UARelocateRecord = 31;
inline constexpr int UAEditMemo = 501;
inline constexpr int UAMasterMoveTo = 679;
inline constexpr int UAIndustryMoveTo = 680;
inline constexpr int UARegionMoveTo = 681;
inline constexpr int UADealMoveTo = 682;
inline constexpr int UAClearTable = 683;
inline constexpr int UCRelocateRecord = 827;
inline constexpr int UAClearRecord = 882;
inline constexpr int UAMarkRecord = 883;

struct State {
  // Key generation and record creation (set by initLib).
  host::String detailTable;
  host::String detailIndex;
  host::String XRefTable;
  host::String detailIndexField;
  host::Logical makeDetail;
  host::String dlgTitle;
  host::String dialogFormName;
  host::String typeRef;
  host::String typeRefField;
  host::TCursor tcNextID;
  host::String globalNewKey;

  // Field colouring.
  strDynArray omitFields;
  host::String lc;
  host::String ec;
  host::String fc;

  // Memo notepad.
  host::Form fMemo;
  host::String currForm;
  host::String currField;
  host::String currDealName;

  // Stored only.
  host::String COMMONdetailTableStr;
  host::String COMMONdetailFieldStr;

  // Private values of single operations.
  std::string reasonTestText;       // reasonTest: the text last shown
  host::Form dialogForm;            // dialogList: the dialog's handle
  host::UIObject uiTable1;          // TF_AC_ProcessActions1: relocate handle
  host::TCursor tc1;                //   and cursor
  host::UIObject uiTable2;          // TF_AC_ProcessActions2: relocate handle
  host::TCursor tc2;                //   and cursor
  host::UIObject hotButtonHandle;   // tableframeHotButton
  host::UIObject walkHandle;        // touchTableFrameRecords
};

}  // namespace utils
