// The Windows routines of this desktop: declarations by name, global memory
// with 16-bit handles, and the one clipboard that every window shares.
#include "host/winapi/winapi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using winapi::CLONG;
using winapi::CPTR;
using winapi::CWORD;

// Both resets matter: blocks, handles and the clipboard outlive a test object, and several tests
// count live blocks or expect the first handle to be 32768 or above.
class WinApi : public ::testing::Test {
 protected:
  void SetUp() override { winapi::testing::reset(); }
  void TearDown() override { winapi::testing::reset(); }

  // A locked block holding `text` and its zero byte; its handle in `h`.
  CLONG blockWith(const std::string& text, CWORD& h, CLONG size = 0) {
    // Without a size the block gets room for the text and its zero byte, so "both" takes 5 bytes.
    // A smaller size cuts the text: "0123456789" in 4 bytes leaves "012". The block stays locked,
    // since the returned address is good only as long as the lock is.
    h = winapi::globalAlloc(66, size ? size : static_cast<CLONG>(text.size() + 1));
    CLONG address = winapi::globalLock(h);
    std::string source = text;
    winapi::lstrcpy(address, winapi::ptr(source));
    return address;
  }
};

// --- Declarations ------------------------------------------------------------

TEST_F(WinApi, BindsNamesWithoutRegardToCase) {
  auto open = winapi::bind<CWORD(CWORD)>("user", "OPENCLIPBOARD");
  auto close = winapi::bind<CWORD()>("User", "closeClipboard");
  EXPECT_NE(open(7), 0);
  EXPECT_NE(close(), 0);
}

TEST_F(WinApi, BindingFailsClearlyForWhatIsNotExported) {
  struct Case {
    const char* module;
    const char* name;
    const char* says;
  };
  // The cases separate an unknown module from a name missing in a known one. openClipboard exists
  // in USER but must not be found through KERNEL, and lstrcpyn must not match the shorter lstrcpy.
  const Case cases[] = {
      {"GDI", "openClipboard", "no Windows module named GDI"},
      {"USER", "globalAlloc", "USER does not export globalAlloc"},
      {"KERNEL", "openClipboard", "KERNEL does not export openClipboard"},
      {"KERNEL", "lstrcpyn", "KERNEL does not export lstrcpyn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.module) + "." + c.name);
    try {
      winapi::bind<CWORD(CWORD)>(c.module, c.name);
      // Reached only when bind returns instead of throwing; without it a binding that wrongly
      // succeeds would pass unnoticed.
      ADD_FAILURE() << "bound";
    } catch (const winapi::BindError& e) {
      EXPECT_EQ(std::string(e.what()), c.says);
    }
  }
}

TEST_F(WinApi, BindingFailsForADeclarationOfAnotherType) {
  try {
    // globalLock takes a 16-bit handle and returns a 32-bit address. The declaration here has the
    // two widths the other way round, so the name is found but the type is refused.
    winapi::bind<CWORD(CLONG)>("KERNEL", "globalLock");
    ADD_FAILURE() << "bound";
  } catch (const winapi::BindError& e) {
    EXPECT_EQ(std::string(e.what()), "KERNEL exports globalLock, but not with the declared parameter and result types");
  }
}

TEST_F(WinApi, LstrcpyHasTwoDeclarationsWithSwappedArguments) {
  // The declared type alone picks the direction: an address first copies into memory, a string
  // first copies out of it. Both return their destination.
  auto intoMemory = winapi::bind<CLONG(CLONG, CPTR)>("KERNEL", "lstrcpy");
  auto intoString = winapi::bind<CPTR(CPTR, CLONG)>("KERNEL", "lstrcpy");
  CWORD h = winapi::globalAlloc(66, 6);
  CLONG address = winapi::globalLock(h);
  std::string source = "hello";
  EXPECT_EQ(intoMemory(address, winapi::ptr(source)), address);
  // Five characters are enough for "hello" because the zero byte goes to the string's own
  // terminator, which ptr counts as room.
  std::string dest(5, ' ');
  CPTR got = intoString(winapi::ptr(dest), address);
  EXPECT_EQ(got.data, dest.data());
  EXPECT_EQ(dest, "hello");
}

TEST_F(WinApi, LstrlenReadsAsSixteenOrThirtyTwoBits) {
  auto length16 = winapi::bind<CWORD(CLONG)>("KERNEL", "lstrlen");
  auto length32 = winapi::bind<CLONG(CLONG)>("KERNEL", "lstrlen");
  CWORD h = 0;
  // The block takes 70001 bytes. The 32-bit declaration gives the full 70000, the 16-bit one 70000
  // - 65536 = 4464, so texts of 65536 bytes or more need the wide form.
  CLONG address = blockWith(std::string(70000, 'x'), h);
  EXPECT_EQ(length32(address), 70000u);
  EXPECT_EQ(length16(address), 70000u - 65536u);  // only the low word
}

// --- Global memory -------------------------------------------------------------

TEST_F(WinApi, BlocksAreZeroFilledAndOfTheAskedSize) {
  CWORD h = winapi::globalAlloc(66, 1000);
  ASSERT_NE(h, 0);
  EXPECT_EQ(winapi::globalSize(h), 1000u);
  CLONG address = winapi::globalLock(h);
  EXPECT_EQ(winapi::lstrlen(address), 0u);
  // Offset 999 is the last byte of the block. A length of 0 at both ends means that a zero byte
  // stands there.
  EXPECT_EQ(winapi::lstrlen(address + 999), 0u);
}

TEST_F(WinApi, HandlesAtOrAbove32768AreHandedOutAndValid) {
  CWORD first = winapi::globalAlloc(66, 4);
  EXPECT_GE(first, 32768);
  EXPECT_LT(static_cast<int16_t>(first), 0);  // negative in a signed 16-bit variable
  CLONG address = winapi::globalLock(first);
  EXPECT_NE(address, 0u);
  // The high word of an address is the handle of its block, and a fresh lock points to offset 0.
  // Adding a small number to the address therefore moves within the block.
  EXPECT_EQ(address >> 16, first);
  EXPECT_EQ(winapi::globalUnlock(first), 0);
  EXPECT_EQ(winapi::globalFree(first), 0);
}

TEST_F(WinApi, HandlesWrapPastTheTopAndNeverAreZero) {
  winapi::testing::setNextHandle(65534);
  EXPECT_EQ(winapi::globalAlloc(66, 1), 65534);
  EXPECT_EQ(winapi::globalAlloc(66, 1), 65535);
  // After 65535 the count would reach 0, which is skipped because 0 means failure, so 1 comes
  // next.
  EXPECT_EQ(winapi::globalAlloc(66, 1), 1);
  winapi::testing::setNextHandle(65535);
  // The search starts at 65535, which is taken, skips 0, finds 1 taken and settles on 2. Live
  // handles are never given out twice, which leaves the four blocks counted below.
  EXPECT_EQ(winapi::globalAlloc(66, 1), 2);  // 65535 and 1 are taken
  EXPECT_EQ(winapi::testing::liveBlocks(), 4);
}

// Refusal is the result 0. MaxBlockSize itself is still allowed, so the limit includes its own
// value.
TEST_F(WinApi, AllocationRefusesEmptyAndOversizedBlocks) {
  EXPECT_EQ(winapi::globalAlloc(66, 0), 0);
  EXPECT_EQ(winapi::globalAlloc(66, winapi::MaxBlockSize + 1), 0);
  EXPECT_NE(winapi::globalAlloc(66, winapi::MaxBlockSize), 0);
}

TEST_F(WinApi, AnAddressResolvesOnlyWhileItsBlockIsLocked) {
  CWORD h = 0;
  CLONG address = blockWith("abc", h);
  EXPECT_EQ(winapi::lstrlen(address), 3u);
  EXPECT_EQ(winapi::lstrlen(address + 1), 2u);
  winapi::globalUnlock(h);
  // After the last unlock the address names nothing: its length is 0, and a copy from it returns a
  // null pointer and leaves the destination as it was.
  EXPECT_EQ(winapi::lstrlen(address), 0u);
  std::string dest(3, ' ');
  EXPECT_EQ(winapi::lstrcpy(winapi::ptr(dest), address).data, nullptr);
  EXPECT_EQ(dest, "   ");
  EXPECT_EQ(winapi::globalLock(12345), 0u);  // names no block
}

TEST_F(WinApi, LocksCountUpAndDown) {
  CWORD h = winapi::globalAlloc(66, 8);
  winapi::globalLock(h);
  winapi::globalLock(h);
  // The result is the number of locks that remain: 1, then 0. A further unlock stays at 0 and does
  // not go negative.
  EXPECT_EQ(winapi::globalUnlock(h), 1);
  EXPECT_EQ(winapi::globalUnlock(h), 0);
  EXPECT_EQ(winapi::globalUnlock(h), 0);
}

TEST_F(WinApi, CopyIntoMemoryStopsAtTheBlocksEnd) {
  CWORD h = 0;
  CLONG address = blockWith("0123456789", h, 4);
  EXPECT_EQ(winapi::lstrlen(address), 3u);  // "012" and the zero byte fill it
  std::string dest(10, ' ');
  winapi::lstrcpy(winapi::ptr(dest), address);
  // Compared through c_str because dest keeps its ten characters: "012", the zero byte, and then
  // the spaces that the copy did not touch.
  EXPECT_EQ(std::string(dest.c_str()), "012");
}

TEST_F(WinApi, CopyIntoAStringNeverWritesPastItsBuffer) {
  CWORD h = 0;
  CLONG address = blockWith("a long text of many bytes", h);
  std::string buffer = "xxxxx|guard";
  CPTR small{buffer.data(), 4};  // room for three bytes and the zero
  winapi::lstrcpy(small, address);
  // With room for 4 the copy writes a, a space, l and the zero byte. The fifth x and the guard
  // must survive. The length 11 is given because the expected text holds a zero byte, where a
  // plain literal would end.
  EXPECT_EQ(buffer, std::string("a l\0x|guard", 11));
}

TEST_F(WinApi, CopyStopsAtTheFirstZeroByte) {
  CWORD h = winapi::globalAlloc(66, 16);
  CLONG address = winapi::globalLock(h);
  // The length 7 keeps the zero byte and "two" in the source; without it the string would be just
  // "one" and the test would check nothing.
  std::string source("one\0two", 7);
  winapi::lstrcpy(address, winapi::ptr(source));
  EXPECT_EQ(winapi::lstrlen(address), 3u);
  // Offset 4 is where "two" would start, after three letters and the zero byte. It still holds the
  // zero fill of the new block.
  EXPECT_EQ(winapi::lstrlen(address + 4), 0u);  // "two" was not copied
}

TEST_F(WinApi, FaultsCanBeInjected) {
  winapi::testing::injectFaults({.refuseAlloc = true});
  EXPECT_EQ(winapi::globalAlloc(66, 4), 0);
  // A call replaces the whole set of faults and does not add to it, so allocation works again here
  // and only the lock is refused.
  winapi::testing::injectFaults({.refuseLock = true});
  CWORD h = winapi::globalAlloc(66, 4);
  ASSERT_NE(h, 0);
  EXPECT_EQ(winapi::globalLock(h), 0u);
}

// --- The clipboard ----------------------------------------------------------------

TEST_F(WinApi, OneWindowAtATimeHoldsTheClipboardOpen) {
  EXPECT_NE(winapi::openClipboard(10), 0);
  EXPECT_EQ(winapi::openClipboard(20), 0);
  EXPECT_NE(winapi::openClipboard(10), 0);  // the holder may open it again
  // Opening twice from one window does not count up: a single close releases the clipboard, and
  // the next one reports that it is not open.
  EXPECT_NE(winapi::closeClipboard(), 0);
  EXPECT_EQ(winapi::closeClipboard(), 0);  // not open any more
  EXPECT_NE(winapi::openClipboard(20), 0);
  winapi::closeClipboard();
}

// All three calls report 0 when no window has the clipboard open, even though the handle offered
// is a valid one.
TEST_F(WinApi, TheClipboardMustBeOpenToChangeOrRead) {
  CWORD h = winapi::globalAlloc(66, 2);
  EXPECT_EQ(winapi::setClipboardData(1, h), 0);
  EXPECT_EQ(winapi::emptyClipboard(), 0);
  EXPECT_EQ(winapi::getClipboardData(1), 0);
}

TEST_F(WinApi, TheClipboardKeepsOneBlockPerFormat) {
  CWORD text = winapi::globalAlloc(66, 2);
  CWORD picture = winapi::globalAlloc(66, 64);
  winapi::openClipboard(1);
  winapi::emptyClipboard();
  // On success setClipboardData returns the handle it was given, and 0 when it refuses, so the
  // result can serve as the check.
  EXPECT_EQ(winapi::setClipboardData(winapi::CF_TEXT, text), text);
  EXPECT_EQ(winapi::setClipboardData(winapi::CF_BITMAP, picture), picture);
  EXPECT_EQ(winapi::getClipboardData(winapi::CF_TEXT), text);
  EXPECT_EQ(winapi::getClipboardData(winapi::CF_BITMAP), picture);
  EXPECT_EQ(winapi::countClipboardFormats(), 2);
  EXPECT_EQ(winapi::getClipboardData(3), 0);
  winapi::closeClipboard();
}

TEST_F(WinApi, TheClipboardOwnsAndReleasesTheBlocksHandedToIt) {
  CWORD first = winapi::globalAlloc(66, 2);
  CWORD second = winapi::globalAlloc(66, 2);
  winapi::openClipboard(1);
  winapi::setClipboardData(1, first);
  // globalFree returns 0 on success and the handle itself on failure. Once a block is on the
  // clipboard the program can no longer free it.
  EXPECT_EQ(winapi::globalFree(first), first);  // no longer the program's
  winapi::setClipboardData(1, second);          // replaces and releases the first
  EXPECT_EQ(winapi::testing::liveBlocks(), 1);
  // A size of 0 shows that the handle names no block any more, so a program must not keep using a
  // handle after its format has been replaced.
  EXPECT_EQ(winapi::globalSize(first), 0u);
  winapi::emptyClipboard();
  EXPECT_EQ(winapi::testing::liveBlocks(), 0);
  EXPECT_EQ(winapi::countClipboardFormats(), 0);
  winapi::closeClipboard();
}

TEST_F(WinApi, OneBlockForTwoFormatsIsReleasedOnceWithTheLastOfThem) {
  CWORD shared = 0;
  blockWith("both", shared);
  // blockWith returns with the block locked, so the lock is given back before the clipboard takes
  // the block over.
  winapi::globalUnlock(shared);
  CWORD other = winapi::globalAlloc(66, 2);
  winapi::openClipboard(1);
  winapi::emptyClipboard();
  winapi::setClipboardData(winapi::CF_TEXT, shared);
  winapi::setClipboardData(7, shared);

  // Text replaced: format 7 still names the block, whole.
  winapi::setClipboardData(winapi::CF_TEXT, other);
  ASSERT_EQ(winapi::getClipboardData(7), shared);
  CLONG address = winapi::globalLock(shared);
  ASSERT_NE(address, 0u);
  EXPECT_EQ(winapi::lstrlen(address), 4u);
  winapi::globalUnlock(shared);
  // The two blocks are shared, still held through format 7, and other, now the text. Releasing
  // shared when CF_TEXT was replaced would have left one.
  EXPECT_EQ(winapi::testing::liveBlocks(), 2);

  // The program's next block, even if it were given the same handle, is the
  // program's: emptying the clipboard releases the clipboard's two blocks,
  // each once, and leaves it.
  winapi::testing::setNextHandle(shared);
  // The allocator is asked for the handle of shared, but that block is still alive, so it must
  // pass on to another number.
  CWORD mine = winapi::globalAlloc(66, 8);
  EXPECT_NE(mine, shared);
  winapi::emptyClipboard();
  EXPECT_EQ(winapi::testing::liveBlocks(), 1);
  EXPECT_EQ(winapi::globalSize(mine), 8u);
  EXPECT_EQ(winapi::globalFree(mine), 0);
  winapi::closeClipboard();
}

TEST_F(WinApi, ThreadsShareOneClipboardAndNeverHoldItTogether) {
  constexpr int threads = 4;
  constexpr int rounds = 300;
  std::atomic<int> held{0}, overlaps{0}, mismatches{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    // t is captured by value because the loop changes it while the threads run. The windows 100 to
    // 103 have to differ, since one window could open the clipboard twice and no thread would be
    // kept out.
    pool.emplace_back([&, t] {
      const CWORD window = static_cast<CWORD>(100 + t);
      const std::string mine = "window " + std::to_string(window);
      for (int i = 0; i < rounds; ++i) {
        // A thread that finds the clipboard held skips the round and does not wait, so the number
        // of completed rounds varies. At least one completes, because the first attempt finds it
        // free.
        if (winapi::openClipboard(window) == 0) continue;
        // The counter rises after the opening and falls before the closing, so it lies wholly
        // inside the hold. Lowering it after the close would report overlaps that never happened.
        if (held.fetch_add(1) != 0) ++overlaps;
        CWORD h = 0;
        CLONG address = blockWith(mine, h);
        winapi::globalUnlock(h);
        (void)address;
        // Emptying releases the text of the previous holder, whichever thread that was, which is
        // why a single block is left at the end.
        winapi::emptyClipboard();
        winapi::setClipboardData(1, h);
        CWORD back = winapi::getClipboardData(1);
        CLONG a = winapi::globalLock(back);
        std::string read(winapi::lstrlen(a), ' ');
        winapi::lstrcpy(winapi::ptr(read), a);
        winapi::globalUnlock(back);
        if (read != mine) ++mismatches;
        held.fetch_sub(1);
        winapi::closeClipboard();
      }
    });
  }
  // The joins come before the counters are read, and they keep the test's end from resetting the
  // Windows state under a running thread.
  for (auto& th : pool) th.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(winapi::testing::liveBlocks(), 1);  // only the last text, on the clipboard
}

}  // namespace
