// readFromClip and writeToClip: text through the one clipboard that every
// session of the process shares.
#include <gtest/gtest.h>

#include <string>

#include "host/winapi/winapi.h"
#include "tests/support/clipboard.h"
#include "tests/support/library_fixture.h"

namespace {

using host::Box;
using host::BoxKind;

constexpr const char* ClipForm = ":WORK:CLIPFORM";

// The Windows state belongs to the process, not to a test, so it is reset before the form is
// registered and again when the test ends. The checks on liveBlocks depend on this: they count
// from zero blocks in each test.
class Clipboard : public libtest::LibraryFixture {
 protected:
  Clipboard() {
    winapi::testing::reset();
    host.registerForm(ClipForm, [](host::Session&) {
      host::FormSpec spec;
      spec.title = "Clip";
      spec.root = std::make_shared<host::Object>(host::ObjectClass::Form, "#FORM1", host::Rect{0, 0, 4000, 2000});
      host::Object& page = spec.root->add(host::ObjectClass::Page, "#PAGE2", host::Rect{0, 0, 4000, 2000});
      page.add(host::ObjectClass::Button, "COPY", host::Rect{100, 100, 1000, 400});
      return spec;
    });
    // The form must be registered by now, because openClip opens it by its path. This first call
    // also makes windows[0] the handle of the fixture's own user.
    self = openClip(*user);
  }
  ~Clipboard() override { winapi::testing::reset(); }

  // openClip: the clip form open for `u`; its button as the calling object.
  host::UIObject openClip(libtest::User& u) {
    host::Form form;
    EXPECT_TRUE(form.open(u.session, ClipForm)) << u.session.pendingError().text;
    // The cast keeps the low 16 bits, the width of a window number for openClipboard. Handles are
    // kept in the order of opening, so a second openClip puts its window at index 1.
    windows.push_back(static_cast<winapi::CWORD>(form.windowHandle()));
    return form.object("COPY");
  }

  std::string read() { return user->utils()->readFromClip(self); }
  void write(const std::string& s) { user->utils()->writeToClip(self, s); }

  // clipboardText: the text block as it is, read through the routines.
  std::string clipboardText() {
    // Opening is refused while a different window holds the clipboard, so this also fails when the
    // routine under test forgot to close it.
    EXPECT_NE(winapi::openClipboard(999), 0);
    std::string text = testsupport::openClipboardText();
    winapi::closeClipboard();
    return text;
  }
  // putPicture: the clipboard holds only a picture.
  void putPicture() {
    // The block passes to the clipboard with setClipboardData, so nothing frees it here. Emptying
    // first removes a text left by an earlier write, which would otherwise stay beside the
    // picture.
    winapi::CWORD h = winapi::globalAlloc(66, 128);
    ASSERT_NE(winapi::openClipboard(999), 0);
    winapi::emptyClipboard();
    winapi::setClipboardData(winapi::CF_BITMAP, h);
    winapi::closeClipboard();
  }
  // The check opens the clipboard under a window number of its own, which works only when no other
  // window holds it, and closes it again so that the state is as it was found.
  bool clipboardClosed() {
    if (winapi::openClipboard(12345) == 0) return false;
    winapi::closeClipboard();
    return true;
  }

  host::UIObject self;
  std::vector<winapi::CWORD> windows;
};

TEST_F(Clipboard, ATextWrittenReadsBackTheSame) {
  write("Acme Holdings");
  EXPECT_EQ(read(), "Acme Holdings");
  EXPECT_EQ(clipboardText(), "Acme Holdings");
  EXPECT_TRUE(user->desktop.boxes.empty());
  EXPECT_TRUE(clipboardClosed());
}

TEST_F(Clipboard, LinesAndBytesComeBackUnchanged) {
  // A hex escape runs on as long as hex digits follow. \xE9 ends here because t is not one; a
  // letter from a to f in its place would become part of the escape.
  const std::string texts[] = {
      "first line\r\nsecond line\r\nthird",
      "unix\nlines\n\n",
      "tab\there \xE9t\xE9 \xFC",  // bytes of the ANSI character set
      " leading and trailing ",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    write(text);
    EXPECT_EQ(read(), text);
  }
}

// An empty text is still a text: its block has 0 + 1 bytes, for the closing zero. That differs
// from a clipboard without text, where getClipboardData gives 0, although read returns an empty
// string for both.
TEST_F(Clipboard, WritingEmptyLeavesAnEmptyText) {
  write("something");
  write("");
  EXPECT_EQ(read(), "");
  ASSERT_NE(winapi::openClipboard(999), 0);
  winapi::CWORD h = winapi::getClipboardData(winapi::CF_TEXT);
  EXPECT_NE(h, 0);
  EXPECT_EQ(winapi::globalSize(h), 1u);  // one zero byte
  winapi::closeClipboard();
}

TEST_F(Clipboard, WritingReplacesEveryFormat) {
  putPicture();
  write("text");
  ASSERT_NE(winapi::openClipboard(999), 0);
  EXPECT_EQ(winapi::getClipboardData(winapi::CF_BITMAP), 0);
  EXPECT_EQ(winapi::countClipboardFormats(), 1);
  winapi::closeClipboard();
  EXPECT_EQ(winapi::testing::liveBlocks(), 1);  // the picture's block was released
}

TEST_F(Clipboard, APictureOrNothingReadsEmpty) {
  EXPECT_EQ(read(), "");
  EXPECT_TRUE(clipboardClosed());
  putPicture();
  EXPECT_EQ(read(), "");
  EXPECT_TRUE(clipboardClosed());
}

TEST_F(Clipboard, HandlesAtOrAbove32768AreValid) {
  // 32768 is the first handle that is negative as a signed 16-bit number and 65535 would be -1, so
  // a test such as "greater than zero" on a signed handle would reject them. 7 checks a low handle
  // as well.
  for (winapi::CWORD next : {winapi::CWORD{32768}, winapi::CWORD{40000}, winapi::CWORD{65535}, winapi::CWORD{7}}) {
    SCOPED_TRACE(next);
    // The handle has to be set before the write, whose allocation takes it. The earlier round's
    // block is still alive then, but the listed values differ, so the wanted handle is free.
    winapi::testing::setNextHandle(next);
    write("handle " + std::to_string(next));
    ASSERT_NE(winapi::openClipboard(999), 0);
    EXPECT_EQ(winapi::getClipboardData(winapi::CF_TEXT), next);
    winapi::closeClipboard();
    EXPECT_EQ(read(), "handle " + std::to_string(next));
    EXPECT_TRUE(user->desktop.boxes.empty());
  }
}

TEST_F(Clipboard, LongTextsReadBackWhole) {
  // The lengths lie on both sides of 65536, where a 16-bit length would wrap: 70000 would read as
  // 4464. The last one is the longest text that read returns whole.
  for (size_t length : {size_t{65535}, size_t{65536}, size_t{70000}, size_t{200000}, size_t{winapi::StringLimit}}) {
    SCOPED_TRACE(length);
    std::string text(length, 'a');
    // Marks at every 97th byte vary with the position: b at 0, s at 97 (97 % 20 = 17), p at 194
    // (194 % 20 = 14). A piece lost or copied to the wrong place then shows up, which a run of
    // equal letters would hide.
    for (size_t i = 0; i < length; i += 97) text[i] = static_cast<char>('b' + i % 20);
    write(text);
    std::string got = read();
    EXPECT_EQ(got.size(), length);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both long strings.
    EXPECT_TRUE(got == text);
  }
}

TEST_F(Clipboard, ATextBeyondTheStringLimitReadsUpToTheLimit) {
  std::string text(winapi::StringLimit + 5000, 'z');
  // The mark sits on the last byte that fits. Finding it at the end of the result shows that the
  // text is cut exactly at the limit and that its beginning is what is kept.
  text[winapi::StringLimit - 1] = 'L';
  write(text);
  EXPECT_EQ(clipboardText().size(), text.size());  // all of it is on the clipboard
  std::string got = read();
  ASSERT_EQ(got.size(), winapi::StringLimit);
  EXPECT_EQ(got.back(), 'L');
}

TEST_F(Clipboard, ReadingLeavesTheBlockAsItWas) {
  write("keep me");
  ASSERT_NE(winapi::openClipboard(999), 0);
  winapi::CWORD before = winapi::getClipboardData(winapi::CF_TEXT);
  winapi::closeClipboard();
  read();
  read();
  ASSERT_NE(winapi::openClipboard(999), 0);
  EXPECT_EQ(winapi::getClipboardData(winapi::CF_TEXT), before);
  // globalUnlock returns the locks that remain. One lock and one unlock must give 0; a lock left
  // by either read would give 1.
  winapi::globalLock(before);
  EXPECT_EQ(winapi::globalUnlock(before), 0);  // no lock was left behind
  winapi::closeClipboard();
  EXPECT_EQ(winapi::testing::liveBlocks(), 1);
  EXPECT_EQ(clipboardText(), "keep me");
}

TEST_F(Clipboard, EverySessionSharesTheOneClipboard) {
  libtest::User& other = second();
  host::UIObject otherSelf = openClip(other);
  write("from the first user");
  EXPECT_EQ(other.utils()->readFromClip(otherSelf), "from the first user");
  other.utils()->writeToClip(otherSelf, "from the second user");
  EXPECT_EQ(read(), "from the second user");
}

TEST_F(Clipboard, HeldOpenByAnotherWindowReadGivesEmptyAndWriteFails) {
  write("before");
  libtest::User& other = second();
  host::UIObject otherSelf = openClip(other);
  // A window that already holds the clipboard may open it again. With equal handles the calls
  // below would succeed and the test would prove nothing, so it stops here.
  ASSERT_NE(windows[0], windows[1]) << "the two sessions' forms share a window handle";
  ASSERT_NE(winapi::openClipboard(windows[1]), 0);  // the other user's window holds it open
  // Counted while "before" is on the clipboard, so the later comparison shows only what the
  // refused write leaves behind.
  const int blocks = winapi::testing::liveBlocks();

  EXPECT_EQ(read(), "");
  write("after");
  // The single box comes from the write. The read before it met the same refusal and returned an
  // empty text without a message.
  EXPECT_EQ(user->desktop.boxes, (std::vector<Box>{{BoxKind::Stop, "Prob", "OpenClipboard"}}));
  EXPECT_EQ(winapi::testing::liveBlocks(), blocks);  // the refused block was released

  EXPECT_NE(winapi::closeClipboard(), 0);  // still the other window's to close
  EXPECT_EQ(clipboardText(), "before");
}

TEST_F(Clipboard, AllocationFailureShowsGlobalAlloc) {
  write("before");
  // Faults stay in force until the next injectFaults call, so they are cleared straight after the
  // write. The old text survives because the allocation fails before the clipboard is emptied.
  winapi::testing::injectFaults({.refuseAlloc = true});
  write("after");
  winapi::testing::injectFaults({});
  EXPECT_EQ(user->desktop.boxes, (std::vector<Box>{{BoxKind::Stop, "Prob", "GlobalAlloc"}}));
  EXPECT_EQ(clipboardText(), "before");
  EXPECT_TRUE(clipboardClosed());
}

TEST_F(Clipboard, ATextTooLargeForABlockShowsGlobalAlloc) {
  write(std::string(winapi::MaxBlockSize, 'x'));  // with its zero byte one byte too many
  EXPECT_EQ(user->desktop.boxes, (std::vector<Box>{{BoxKind::Stop, "Prob", "GlobalAlloc"}}));
  EXPECT_EQ(winapi::testing::liveBlocks(), 0);
}

// The lock comes after the allocation and before the clipboard is opened. A failure there must
// therefore give back the new block, while the old text stays in place.
TEST_F(Clipboard, LockFailureShowsGlobalLockAndReleasesTheBlock) {
  write("before");
  const int blocks = winapi::testing::liveBlocks();
  winapi::testing::injectFaults({.refuseLock = true});
  write("after");
  EXPECT_EQ(user->desktop.boxes, (std::vector<Box>{{BoxKind::Stop, "Prob", "GlobalLock"}}));
  EXPECT_EQ(winapi::testing::liveBlocks(), blocks);
  EXPECT_TRUE(clipboardClosed());  // never opened
  winapi::testing::injectFaults({});
  EXPECT_EQ(clipboardText(), "before");
}

TEST_F(Clipboard, ATextBlockThatCannotBeLockedReadsEmptyAndClosesTheClipboard) {
  write("locked away");
  // The fault is set after the write, which needs a lock of its own. The read has already opened
  // the clipboard when its lock is refused, so it must still close it on this path.
  winapi::testing::injectFaults({.refuseLock = true});
  EXPECT_EQ(read(), "");
  EXPECT_TRUE(clipboardClosed());
  EXPECT_TRUE(user->desktop.boxes.empty());
}

}  // namespace
