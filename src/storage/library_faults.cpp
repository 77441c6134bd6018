/*
 * Stacks three named SQLite file layers on the default one, each with one fixed error code. The
 * first request for a real fault builds and registers all three, and the caller gets the name to
 * open a connection with. Opening a file through such a layer copies its code into the file object
 * and opens the real file in the same block of memory. Later calls go through a shared method
 * table to that real file, and only writes and truncations look at the code. A file therefore
 * keeps its fault until it is closed.
 */
#include "storage/library_faults.h"

#include <sqlite3.h>

#include <array>
#include <cstring>
#include <mutex>

namespace tarrow {
namespace {

// One open file of the layer: its methods, then the real file right behind it.
struct FaultFile {
  // Must stay the first member: SQLite hands back a sqlite3_file pointer, and real_of and fault_of
  // cast it straight to FaultFile.
  sqlite3_file base;
  sqlite3_file* real;
  int fault_code;
};

// SQLite keeps a pointer to vfs, and pAppData points back to the whole object, so it must not move
// or die once registered.
struct FaultVfs {
  sqlite3_vfs vfs;
  sqlite3_io_methods methods;
  int fault_code = SQLITE_OK;
  const char* name = "";
};

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<FaultFile*>(f)->real; }
int fault_of(sqlite3_file* f) { return reinterpret_cast<FaultFile*>(f)->fault_code; }

int x_close(sqlite3_file* f) {
  sqlite3_file* real = real_of(f);
  // Nothing is freed here, because the real file lives inside the block SQLite allocated for the
  // outer one.
  const int rc = real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
  return rc;
}
int x_read(sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) {
  return real_of(f)->pMethods->xRead(real_of(f), buf, amount, offset);
}
int x_write(sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset) {
  // Answers before the real file is touched, so a refused write leaves no partial bytes behind.
  if (fault_of(f) != SQLITE_OK) return fault_of(f);
  return real_of(f)->pMethods->xWrite(real_of(f), buf, amount, offset);
}
int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (fault_of(f) != SQLITE_OK) return fault_of(f);
  return real_of(f)->pMethods->xTruncate(real_of(f), size);
}
int x_sync(sqlite3_file* f, int flags) { return real_of(f)->pMethods->xSync(real_of(f), flags); }
int x_file_size(sqlite3_file* f, sqlite3_int64* size) { return real_of(f)->pMethods->xFileSize(real_of(f), size); }
int x_lock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xLock(real_of(f), level); }
int x_unlock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xUnlock(real_of(f), level); }
int x_check_reserved(sqlite3_file* f, int* out) {
  return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out);
}
int x_file_control(sqlite3_file* f, int op, void* arg) {
  return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int x_sector_size(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int x_device_characteristics(sqlite3_file* f) {
  return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f));
}
// The shared-memory calls carry no fault, so the index of a write-ahead log can still be mapped
// and locked while writes fail.
int x_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return real_of(f)->pMethods->xShmMap(real_of(f), page, size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int x_shm_unmap(sqlite3_file* f, int delete_flag) { return real_of(f)->pMethods->xShmUnmap(real_of(f), delete_flag); }
// No memory-mapped reads: every page goes through x_read.
int x_fetch(sqlite3_file*, sqlite3_int64, int, void** out) {
  *out = nullptr;
  // A null page with SQLITE_OK tells SQLite to fall back to an ordinary read; an error code here
  // would fail the read instead.
  return SQLITE_OK;
}
int x_unfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

// Finds the default layer, which is never one of these because they are registered as non-default;
// otherwise x_open would call itself without end.
sqlite3_vfs* machine_vfs() { return sqlite3_vfs_find(nullptr); }

int x_open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  auto* self = static_cast<FaultVfs*>(vfs->pAppData);
  auto* file = reinterpret_cast<FaultFile*>(f);
  // The real file starts right after this struct, in the extra room that szOsFile asks for.
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  file->fault_code = self->fault_code;
  // SQLite calls xClose after a failed open if the methods are set, so they stay null until the
  // real open has succeeded.
  file->base.pMethods = nullptr;
  sqlite3_vfs* below = machine_vfs();
  const int rc = below->xOpen(below, name, file->real, flags, out_flags);
  if (rc != SQLITE_OK || !file->real->pMethods) return rc;
  file->base.pMethods = &self->methods;
  return SQLITE_OK;
}

// The calls on names rather than open files pass the machine's layer as their first argument,
// since its functions expect their own struct and not this one. They ignore the fault, so files
// can still be deleted while writes fail.
int x_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  return machine_vfs()->xDelete(machine_vfs(), name, sync_dir);
}
int x_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return machine_vfs()->xAccess(machine_vfs(), name, flags, out);
}
int x_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return machine_vfs()->xFullPathname(machine_vfs(), name, n, out);
}
void* x_dl_open(sqlite3_vfs*, const char* name) { return machine_vfs()->xDlOpen(machine_vfs(), name); }
void x_dl_error(sqlite3_vfs*, int n, char* out) { machine_vfs()->xDlError(machine_vfs(), n, out); }
void (*x_dl_sym(sqlite3_vfs*, void* handle, const char* sym))(void) {
  return machine_vfs()->xDlSym(machine_vfs(), handle, sym);
}
void x_dl_close(sqlite3_vfs*, void* handle) { machine_vfs()->xDlClose(machine_vfs(), handle); }
int x_randomness(sqlite3_vfs*, int n, char* out) { return machine_vfs()->xRandomness(machine_vfs(), n, out); }
int x_sleep(sqlite3_vfs*, int us) { return machine_vfs()->xSleep(machine_vfs(), us); }
int x_current_time(sqlite3_vfs*, double* out) { return machine_vfs()->xCurrentTime(machine_vfs(), out); }
int x_get_last_error(sqlite3_vfs*, int n, char* out) {
  return machine_vfs()->xGetLastError(machine_vfs(), n, out);
}
int x_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
  return machine_vfs()->xCurrentTimeInt64(machine_vfs(), out);
}

// Stores the address of v in its own pAppData, so it has to run on the object in its final place,
// not on one copied afterwards.
void fill(FaultVfs& v, const char* name, int code) {
  sqlite3_vfs* below = machine_vfs();
  v.name = name;
  v.fault_code = code;
  std::memset(&v.vfs, 0, sizeof v.vfs);
  v.vfs.iVersion = 2;
  // SQLite allocates this many bytes per open file. If FaultFile takes 24 bytes and the layer
  // below asks for 120, the block is 144 and the real file begins at byte 24.
  v.vfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + below->szOsFile;
  v.vfs.mxPathname = below->mxPathname;
  v.vfs.zName = name;
  v.vfs.pAppData = &v;
  v.vfs.xOpen = x_open;
  v.vfs.xDelete = x_delete;
  v.vfs.xAccess = x_access;
  v.vfs.xFullPathname = x_full_pathname;
  v.vfs.xDlOpen = x_dl_open;
  v.vfs.xDlError = x_dl_error;
  v.vfs.xDlSym = x_dl_sym;
  v.vfs.xDlClose = x_dl_close;
  v.vfs.xRandomness = x_randomness;
  v.vfs.xSleep = x_sleep;
  v.vfs.xCurrentTime = x_current_time;
  v.vfs.xGetLastError = x_get_last_error;
  v.vfs.xCurrentTimeInt64 = x_current_time_int64;
  std::memset(&v.methods, 0, sizeof v.methods);
  // Version 3 makes SQLite look at the shared-memory and fetch entries too, so each of them has to
  // be filled in below.
  v.methods.iVersion = 3;
  v.methods.xClose = x_close;
  v.methods.xRead = x_read;
  v.methods.xWrite = x_write;
  v.methods.xTruncate = x_truncate;
  v.methods.xSync = x_sync;
  v.methods.xFileSize = x_file_size;
  v.methods.xLock = x_lock;
  v.methods.xUnlock = x_unlock;
  v.methods.xCheckReservedLock = x_check_reserved;
  v.methods.xFileControl = x_file_control;
  v.methods.xSectorSize = x_sector_size;
  v.methods.xDeviceCharacteristics = x_device_characteristics;
  v.methods.xShmMap = x_shm_map;
  v.methods.xShmLock = x_shm_lock;
  v.methods.xShmBarrier = x_shm_barrier;
  v.methods.xShmUnmap = x_shm_unmap;
  v.methods.xFetch = x_fetch;
  v.methods.xUnfetch = x_unfetch;
}

struct Layers {
  // Held inline and never resized, so the addresses given to SQLite stay valid; library_fault_vfs
  // picks by these positions.
  std::array<FaultVfs, 3> vfs;
  Layers() {
    fill(vfs[0], "tarrow-fault-full", SQLITE_FULL);
    fill(vfs[1], "tarrow-fault-readonly", SQLITE_READONLY);
    // is_damage_code counts none of these three codes as damage, so a failed write alone does not
    // make LibraryGuard refuse the library.
    fill(vfs[2], "tarrow-fault-ioerr", SQLITE_IOERR_WRITE);
    for (auto& v : vfs) sqlite3_vfs_register(&v.vfs, 0);
  }
};

}  // namespace

std::optional<std::string_view> library_fault_vfs(LibraryFault fault) {
  if (fault == LibraryFault::None) return std::nullopt;
  // Built once even when several threads ask at the same moment, and not at all while only None is
  // requested.
  static Layers layers;
  switch (fault) {
    case LibraryFault::DiskFull:
      return layers.vfs[0].name;
    case LibraryFault::ReadOnly:
      return layers.vfs[1].name;
    case LibraryFault::IoError:
      return layers.vfs[2].name;
    case LibraryFault::None:
      break;
  }
  return std::nullopt;
}

}  // namespace tarrow
