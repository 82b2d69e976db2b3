// The WAL-index header, read without a lock (see host/store/walindex.h).
//
// Layout of one copy (native byte order):
//   0  version (3007000)      4  unused          8  change counter
//   12 built flag (1 byte)    13 checksum order  14 page size (2 bytes)
//   16 last valid frame       20 pages           24 last frame's checksum (8)
//   32 salts (8)              40 checksum of bytes 0..39 (8)
#include "host/store/walindex.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace host {

namespace {

constexpr uint32_t kVersion = 3007000;
constexpr int kRegionSize = 32768;  // SQLite's WAL-index regions
constexpr size_t kChecksumAt = 40;

uint32_t word(const unsigned char* p, size_t at) {
  uint32_t w;
  std::memcpy(&w, p + at, sizeof w);
  return w;
}

// copyOut: one copy of the header from shared memory, byte by byte
// (another process may be writing it).
void copyOut(const volatile unsigned char* from, unsigned char* to) {
  for (size_t i = 0; i < WalHeader::kSize; ++i) to[i] = from[i];
}

// checksumHolds: SQLite's WAL checksum (pairs of native 32-bit words) over
// the bytes before the checksum, against the checksum stored after them.
bool checksumHolds(const unsigned char* h) {
  uint32_t s1 = 0, s2 = 0;
  for (size_t at = 0; at < kChecksumAt; at += 8) {
    s1 += word(h, at) + s2;
    s2 += word(h, at + 4) + s1;
  }
  return s1 == word(h, kChecksumAt) && s2 == word(h, kChecksumAt + 4);
}

}  // namespace

bool readWalHeader(const volatile void* index, WalHeader& out) {
  const auto* shared = static_cast<const volatile unsigned char*>(index);
  unsigned char first[WalHeader::kSize], second[WalHeader::kSize];
  copyOut(shared, first);
  // The first copy is read wholly before the second: a writer writes them
  // the other way round, so two alike copies are one whole header.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  copyOut(shared + WalHeader::kSize, second);
  if (std::memcmp(first, second, WalHeader::kSize) != 0) return false;
  if (word(first, 0) != kVersion || first[12] == 0 || !checksumHolds(first)) return false;
  std::memcpy(out.bytes.data(), first, WalHeader::kSize);
  return true;
}

bool lookAtWalHeader(sqlite3* db, WalHeader& out) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file) return false;
  const sqlite3_io_methods* io = file->pMethods;
  if (!io || io->iVersion < 2 || !io->xShmMap) return false;
  void volatile* region = nullptr;
  if (io->xShmMap(file, 0, kRegionSize, 0, &region) != SQLITE_OK || !region) return false;
  return readWalHeader(region, out);
}

}  // namespace host
