// lockEditMemo, viewNotepad, setMemoSource and setMemoDeal: the memo
// notepad over a form's memo fields.
#include <gtest/gtest.h>

#include "tests/editmode/fixture.h"

namespace edittest {
namespace {

using Lines = std::vector<std::string>;

// Puts the memo notepad through its paces on a deal form bound to NOTES.DB and checks the memo
// field, the form's title, the boxes and the source the library remembers. A test raises either
// OpenMemo, which passes through lockEditMemo and needs the record's lock, or EditMemo, which
// enters viewNotepad directly. The scripted notepad answers during that call, so its `text` and
// `reply` have to be set before the action is raised. What happened is read back from `log` and
// `notepad` afterwards.
class Memo : public EditModeFixture {
 protected:
  // The form opens last, on record AAA and in view mode. The tests count on both: "first notes" is
  // the memo they start from, and AAA is the key whose lock they check.
  explicit Memo(bool withNotepad = true) : EditModeFixture(withNotepad) {
    registerModeForm(":WORK:BOUND", {.title = "Deal Form", .bound = true});
    addNote("AAA", "Alpha", "first notes");
    addNote("BBB", "Beta", "");
    form = open(":WORK:BOUND");
  }

  // field: the form's object `name`.
  host::UIObject field(const std::string& name) { return form.object(name); }
  // editMemo: raises the notepad's action on the memo field `name` directly
  // (as lockEditMemo does once it holds the record).
  void editMemo(const std::string& name) { field(name).action(EditMemo); }
  // openMemo: the user asks for the notepad on `name` (through lockEditMemo).
  void openMemo(const std::string& name) { field(name).action(OpenMemo); }
  std::string title() { return form.getTitle(); }
  // source: what setMemoSource returns now.
  std::string source() {
    // The object handed in does not choose the answer: after an edit of REMARKS this returns
    // "REMARKS from Deal Form" although NOTES is passed.
    host::UIObject self = field("NOTES");
    return utils()->setMemoSource(self);
  }
  host::LibraryCall<utils::Utils> utils() { return user->utils(); }

  host::Form form;
};

class MemoWithoutNotepad : public Memo {
 protected:
  // The form and its records stay as in Memo, so a failure to open the notepad is the one
  // difference.
  MemoWithoutNotepad() : Memo(false) {}
};

// --- lockEditMemo -------------------------------------------------------------

TEST_F(Memo, LockEditMemoInViewModeAsksForTheEditButton) {
  openMemo("NOTES");
  EXPECT_EQ(boxes(), (Lines{"Press Edit Button|You must be in edit mode to use the Memo Notepad"}));
  EXPECT_EQ(log->lines, (Lines{"OpenMemo(NOTES)", "lockEditMemo returned"}));  // no notepad action
  EXPECT_EQ(notepad->opened, 0);
}

TEST_F(Memo, LockEditMemoLocksTheRecordAndRunsTheNotepadActionAtOnce) {
  ASSERT_TRUE(form.edit());
  openMemo("NOTES");
  // "EditMemo" and "viewNotepad returned" come before "lockEditMemo returned", so the action runs
  // nested inside lockEditMemo. A posted action would be logged after it.
  EXPECT_EQ(log->lines, (Lines{"OpenMemo(NOTES)", "EditMemo(NOTES)", "viewNotepad returned", "lockEditMemo returned"}));
  EXPECT_EQ(notepad->opened, 1);
  bool locked = false;
  // Asked through the second user's session, because the store reports locks held by others and
  // the first user holds this one.
  ASSERT_TRUE(second().session.store().lockedByOther(NotesTable, {host::Value("AAA")}, locked).ok());
  EXPECT_TRUE(locked);  // held against other users through the edit
}

TEST_F(Memo, LockEditMemoWhileAnotherUserHoldsTheRecordShowsTheHostsError) {
  ASSERT_TRUE(second().session.store().lock(NotesTable, {host::Value("AAA")}).ok());
  // Edit mode begins even under the other user's lock, so the refusal comes only when lockEditMemo
  // wants the record.
  ASSERT_TRUE(form.edit());
  openMemo("NOTES");
  ASSERT_EQ(user->desktop.boxes.size(), 1u);
  EXPECT_EQ(user->desktop.boxes[0].kind, host::BoxKind::Error);
  EXPECT_EQ(user->desktop.boxes[0].text, user->session.pendingError().text);
  EXPECT_EQ(user->session.errorCode(), host::err::RecordLocked);
  EXPECT_EQ(log->lines, (Lines{"OpenMemo(NOTES)", "lockEditMemo returned"}));
  EXPECT_EQ(notepad->opened, 0);
}

// --- viewNotepad --------------------------------------------------------------

TEST_F(Memo, AnAcceptedEditGoesIntoTheFieldAndTheTitleReturns) {
  ASSERT_TRUE(form.edit());
  notepad->text = "new notes\r\nsecond line";
  editMemo("NOTES");
  EXPECT_EQ(notepad->opened, 1);
  EXPECT_EQ(notepad->titlesAtOpen, (Lines{"Editing Notepad...", "Deal Memo"}));
  EXPECT_EQ(notepad->titlesInWait, (Lines{"Editing Notepad...", "Deal Memo"}));
  EXPECT_EQ(field("NOTES").get("value").toString(), "new notes\r\nsecond line");
  EXPECT_EQ(log->mmMemo, "first notes");  // the text from before the notepad
  EXPECT_EQ(title(), "Deal Form");
  EXPECT_EQ(user->session.enumFormNames(), Lines{"Deal Form"});  // the library closed the notepad
  EXPECT_TRUE(log->delayedAfterNotepad);
  EXPECT_TRUE(boxes().empty());
}

TEST_F(Memo, TheNotepadSeesTheSourceRecordedBeforeItOpened) {
  ASSERT_TRUE(form.edit());
  log->formName = "Deal Form";
  log->dealName = "Alpha";
  editMemo("NOTES");
  EXPECT_EQ(notepad->source, "NOTES from Deal Form");
  EXPECT_EQ(notepad->deal, "Alpha");
  // The notepad opens with an empty fdMemo although the field holds "first notes".
  EXPECT_EQ(notepad->textSeen, "");
  host::UIObject any = field("NOTES");
  EXPECT_EQ(utils()->setMemoSource(any), "NOTES from Deal Form");  // kept after it closed
  EXPECT_EQ(utils()->setMemoDeal(any), "Alpha");
}

TEST_F(Memo, AFormattedMemoKeepsItsFormatting) {
  ASSERT_TRUE(form.edit());
  const std::string formatted =
      "{\\rtf1{\\fonttbl{\\f0 Times New Roman;}}\\qc\\sl360 \\f0\\fs24 Centred, one and a half lines\\par}";
  notepad->text = formatted;
  editMemo("NOTES");
  EXPECT_EQ(field("NOTES").get("value").toString(), formatted);
  // Ending edit mode posts the record; before that the new text is only in the field.
  ASSERT_TRUE(form.endEdit());
  EXPECT_EQ(storedNotes("AAA"), formatted);
}

TEST_F(Memo, APlainMemoIsEditedToo) {
  ASSERT_TRUE(form.edit());
  notepad->text = "plain remarks";
  editMemo("REMARKS");
  EXPECT_EQ(field("REMARKS").get("value").toString(), "plain remarks");
  EXPECT_EQ(source(), "REMARKS from Deal Form");
}

TEST_F(Memo, ACancelledEditLeavesTheFieldAndTheNotepadToItself) {
  ASSERT_TRUE(form.edit());
  notepad->reply = "Cancel";
  // With a reply other than "OK" and a script that stays open, a closed notepad could only be the
  // library's doing. The text is still written into fdMemo, so the unchanged field shows that the
  // reply decides.
  notepad->closesItself = false;
  editMemo("NOTES");
  EXPECT_EQ(field("NOTES").get("value").toString(), "first notes");
  EXPECT_EQ(title(), "Deal Form");
  EXPECT_EQ(user->session.enumFormNames(), (Lines{"Deal Form", "Deal Memo"}));  // not closed by the library
}

TEST_F(Memo, ANotepadThatClosesItselfOnCancelLeavesNothingOpen) {
  ASSERT_TRUE(form.edit());
  notepad->reply = "Cancel";
  editMemo("NOTES");
  EXPECT_EQ(field("NOTES").get("value").toString(), "first notes");
  EXPECT_EQ(user->session.enumFormNames(), Lines{"Deal Form"});
  EXPECT_EQ(title(), "Deal Form");
}

TEST_F(Memo, FieldsThatAreNoMemosAreLeftAlone) {
  ASSERT_TRUE(form.edit());
  editMemo("NOTES");  // records NOTES as the last source
  for (const char* name : {"PICTURE", "LOGO", "DEALNAME"}) {
    SCOPED_TRACE(name);
    // A marker set anew for each field: it survives only if viewNotepad turns the field down
    // before it fills the memo variable.
    log->mmMemo = "untouched";
    editMemo(name);
    EXPECT_EQ(notepad->opened, 1);
    EXPECT_EQ(log->mmMemo, "untouched");
    EXPECT_EQ(title(), "Deal Form");
    EXPECT_EQ(source(), "NOTES from Deal Form");
  }
  EXPECT_TRUE(boxes().empty());
}

TEST_F(Memo, TheFieldTypeCountsWithoutRegardToCase) {
  ASSERT_TRUE(form.edit());
  for (const char* type : {"memo", "FmtMemo", "fmtmemo", "Memo"}) {
    SCOPED_TRACE(type);
    // DEALNAME is refused with its own type, as the test above shows, so the overriding type alone
    // lets it through here.
    field("DEALNAME").object()->set("fieldType", host::Value(type));
    notepad->text = std::string("typed ") + type;
    editMemo("DEALNAME");
    EXPECT_EQ(field("DEALNAME").get("value").toString(), notepad->text);
  }
  EXPECT_EQ(notepad->opened, 4);
}

TEST_F(Memo, AFormThatCannotEnterEditModeShowsTheErrorAndOpensNothing) {
  // The form refuses edit mode: its handler disables the host's own
  // handling of the action that begins it.
  log->mmMemo = "before";
  form.object("#FORM1").object()->on(host::EventKind::Action, [](host::UIObject&, host::Event& e) {
    if (e.id() == host::act::DataBeginEdit) e.disableDefault();
  });
  editMemo("NOTES");
  ASSERT_EQ(user->desktop.boxes.size(), 1u);
  EXPECT_EQ(user->desktop.boxes[0].kind, host::BoxKind::Error);
  EXPECT_EQ(notepad->opened, 0);
  EXPECT_EQ(title(), "Deal Form");
  EXPECT_EQ(log->mmMemo, "before");
  // Together with the test below this fixes the order in viewNotepad: record the source, enter
  // edit mode, fill the memo variable, open the notepad. A failure at one step leaves the later
  // ones undone.
  EXPECT_EQ(source(), "NOTES from Deal Form");  // recorded all the same
}

TEST_F(MemoWithoutNotepad, ANotepadThatCannotOpenIsNotWaitedOn) {
  ASSERT_TRUE(form.edit());
  bool inputTaken = false;
  // Queued input is taken only when a modal wait runs, so the flag shows whether viewNotepad
  // waited for a notepad that never opened.
  user->desktop.queueInput([&](host::Session&) { inputTaken = true; });
  editMemo("NOTES");
  EXPECT_FALSE(inputTaken);  // no modal wait ran
  ASSERT_EQ(user->desktop.boxes.size(), 1u);
  EXPECT_EQ(user->desktop.boxes[0].kind, host::BoxKind::Error);
  EXPECT_EQ(user->session.errorCode(), host::err::FormNotFound);
  EXPECT_EQ(title(), "Deal Form");
  EXPECT_EQ(field("NOTES").get("value").toString(), "first notes");
  EXPECT_EQ(log->mmMemo, "first notes");
}

// --- setMemoSource and setMemoDeal -------------------------------------------

TEST_F(Memo, BeforeAnyNotepadTheSourceIsEmpty) {
  host::UIObject any = field("NOTES");
  // Both names are still empty, which leaves just the joining word with its two blanks.
  EXPECT_EQ(utils()->setMemoSource(any), " from ");
  EXPECT_EQ(utils()->setMemoDeal(any), "");
}

TEST_F(Memo, TheSourceJoinsFieldAndFormNameAsTheyAre) {
  ASSERT_TRUE(form.edit());
  struct Case {
    std::string formName, dealName, source;
  };
  // Nothing is trimmed: "NOTES" + " from " + " Deals  " gives two blanks after "from" and keeps
  // the two at the end. The passes share one library, so each also shows that a new edit replaces
  // the source and deal of the last.
  const Case cases[] = {
      {"", "", "NOTES from "},
      {" Deals  ", "  padded ", "NOTES from  Deals  "},
      {"Deal Form", "Acme Holdings", "NOTES from Deal Form"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    log->formName = c.formName;
    log->dealName = c.dealName;
    editMemo("NOTES");
    EXPECT_EQ(notepad->source, c.source);
    EXPECT_EQ(notepad->deal, c.dealName);
  }
}

}  // namespace
}  // namespace edittest
