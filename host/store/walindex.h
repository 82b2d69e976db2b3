// A look at the WAL-index header of an SQLite database in WAL mode: the
// few bytes in shared memory ("tables.db-shm") where every connection, in
// any process, announces each commit. Reading them costs no lock, no
// system call and no transaction, so the SQLite engine's change stamp
// looks there first and asks SQLite (`PRAGMA data_version`) only when the
// header cannot be read.
//
// The header (SQLite's documented WAL-index format) is 48 bytes, kept
// twice at the start of the index's first 32 KiB region: a writer writes
// the second copy, then the first; a reader reads the first, then the
// second, and trusts them only when they are alike, marked built, of the
// known version and with a valid checksum. A commit always changes the
// header (its change counter moves; a WAL restart changes the salts too),
// so two alike headers read at two moments mean that nobody committed in
// between.
//
// Ownership and threads: the shared memory belongs to SQLite's connection;
// these functions only read it, never map it anew in another size, never
// unmap it. Use a connection from one thread at a time, as SQLite requires.
#pragma once

#include <array>
#include <cstddef>

struct sqlite3;

namespace host {

// WalHeader: one whole copy of the header, as read.
struct WalHeader {
  static constexpr size_t kSize = 48;
  std::array<unsigned char, kSize> bytes{};
  bool operator==(const WalHeader& o) const { return bytes == o.bytes; }
  bool operator!=(const WalHeader& o) const { return bytes != o.bytes; }
};

// readWalHeader: the header at `index` (the start of the WAL-index's first
// region, at least 2 * WalHeader::kSize bytes) into `out`. Returns false,
// leaving `out` as it was, when the copies differ (a writer is changing
// them), the index is not built (zeros), the version is unknown or the
// checksum is wrong.
bool readWalHeader(const volatile void* index, WalHeader& out);

// lookAtWalHeader: readWalHeader on the shared memory of `db`'s main
// database, through SQLite's own VFS (SQLITE_FCNTL_FILE_POINTER, then
// xShmMap of region 0 without growing it). REQUIRES: `db` is in WAL mode
// and has read the database once since it opened (SQLite has then opened
// the shared memory, and closes it; before that, or on a database in
// another mode, the VFS would open shared memory that SQLite never
// closes). Returns false, leaving `out` as it was, when the VFS has no
// shared memory, the region is not there yet or the header cannot be read.
bool lookAtWalHeader(sqlite3* db, WalHeader& out);

}  // namespace host
