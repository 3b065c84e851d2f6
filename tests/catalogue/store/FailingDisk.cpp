/*
 * Places a SQLite file system of its own in front of the default one and hands calls on to it,
 * except that writes, truncations, syncs and deletions are counted first and may be failed. The
 * constructor keeps the previous default in the shared state and registers this one in its place;
 * openFile then wraps each file opened, and later calls on that file arrive through the methods
 * table. The destructor restores the previous default and clears the state. Connections opened
 * through the disk have to be closed before that, since closing can still delete a log through
 * state.real.
 */
#include "FailingDisk.h"

#include <sqlite3.h>

#include <stdexcept>
#include <utility>

namespace lumeret::testing {

namespace {

// SQLite calls back through plain function pointers, so the state lives here and not in the
// FailingDisk object. A set `real` also marks that a disk is alive.
struct State {
    sqlite3_vfs* real = nullptr;
    FailingDisk::Mode mode = FailingDisk::Mode::count;
    // Counting starts at 1. With 0, failOne therefore never fails a write, while freeze fails them
    // all.
    int at = 0;
    int writes = 0;
    int contentWrites = 0;
    int actAt = 0;
    std::function<void()> action;
};
State state;

// Counts one write; whether it fails.
bool fails(bool content = true) {
    if (content) ++state.contentWrites;
    // The number is kept locally: an action that itself writes through this disk raises
    // state.writes, yet this write is still judged by its own number.
    const int write = ++state.writes;
    if (write == state.actAt && state.action) {
        // The action is taken out of the state before it runs, so it happens once.
        std::exchange(state.action, {})();
    }
    switch (state.mode) {
    case FailingDisk::Mode::count: return false;
    // With at = 3, only write 3 fails here; under freeze 3, 4 and all later ones do.
    case FailingDisk::Mode::failOne: return write == state.at;
    case FailingDisk::Mode::freeze: return write >= state.at;
    }
    return false;
}

// Our file, with the real one's storage after it.
struct File {
    // Has to be the first member: SQLite knows only a sqlite3_file*, and real() casts that pointer
    // back to File.
    sqlite3_file base;
    sqlite3_file* real;
};

sqlite3_file* real(sqlite3_file* file) { return reinterpret_cast<File*>(file)->real; }

int closeFile(sqlite3_file* file) { return real(file)->pMethods->xClose(real(file)); }
int readFile(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    return real(file)->pMethods->xRead(real(file), buffer, amount, offset);
}
int writeFile(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    // The failure is decided first, so a failed write leaves no byte in the real file.
    return fails() ? SQLITE_IOERR_WRITE : real(file)->pMethods->xWrite(real(file), buffer, amount, offset);
}
int truncateFile(sqlite3_file* file, sqlite3_int64 size) {
    return fails() ? SQLITE_IOERR_TRUNCATE : real(file)->pMethods->xTruncate(real(file), size);
}
int syncFile(sqlite3_file* file, int flags) {
    return fails() ? SQLITE_IOERR_FSYNC : real(file)->pMethods->xSync(real(file), flags);
}
int fileSize(sqlite3_file* file, sqlite3_int64* size) { return real(file)->pMethods->xFileSize(real(file), size); }
int lock(sqlite3_file* file, int level) { return real(file)->pMethods->xLock(real(file), level); }
int unlock(sqlite3_file* file, int level) { return real(file)->pMethods->xUnlock(real(file), level); }
int checkReservedLock(sqlite3_file* file, int* held) {
    return real(file)->pMethods->xCheckReservedLock(real(file), held);
}
int fileControl(sqlite3_file* file, int operation, void* argument) {
    return real(file)->pMethods->xFileControl(real(file), operation, argument);
}
int sectorSize(sqlite3_file* file) { return real(file)->pMethods->xSectorSize(real(file)); }
int deviceCharacteristics(sqlite3_file* file) { return real(file)->pMethods->xDeviceCharacteristics(real(file)); }
// The shared-memory index of a WAL file is mapped memory, not writes to the disk.
int shmMap(sqlite3_file* file, int region, int size, int extend, void volatile** memory) {
    return real(file)->pMethods->xShmMap(real(file), region, size, extend, memory);
}
int shmLock(sqlite3_file* file, int offset, int n, int flags) {
    return real(file)->pMethods->xShmLock(real(file), offset, n, flags);
}
void shmBarrier(sqlite3_file* file) { real(file)->pMethods->xShmBarrier(real(file)); }
int shmUnmap(sqlite3_file* file, int deleteFlag) { return real(file)->pMethods->xShmUnmap(real(file), deleteFlag); }
int fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** pointer) {
    return real(file)->pMethods->xFetch(real(file), offset, amount, pointer);
}
int unfetch(sqlite3_file* file, sqlite3_int64 offset, void* pointer) {
    return real(file)->pMethods->xUnfetch(real(file), offset, pointer);
}

// Filled by position, so the order has to follow sqlite3_io_methods. Version 3 tells SQLite that
// the shared-memory and fetch entries are present, which presumes that the real file has them too.
const sqlite3_io_methods methods = {
    3, closeFile, readFile, writeFile, truncateFile, syncFile, fileSize, lock, unlock, checkReservedLock, fileControl,
    sectorSize, deviceCharacteristics, shmMap, shmLock, shmBarrier, shmUnmap, fetch, unfetch,
};

int openFile(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    auto* own = reinterpret_cast<File*>(file);
    // The real file's storage starts right behind our struct, in the room that szOsFile asks for
    // in the constructor.
    own->real = reinterpret_cast<sqlite3_file*>(own + 1);
    // A failed open may leave this field untouched, and it is read below to decide whether there
    // is a file to close.
    own->real->pMethods = nullptr;
    const int result = state.real->xOpen(state.real, name, own->real, flags, outFlags);
    // SQLite closes a file whose methods are set, also after a failed open.
    own->base.pMethods = own->real->pMethods ? &methods : nullptr;
    return result;
}
int deleteFile(sqlite3_vfs*, const char* name, int syncDirectory) {
    // Counted among all writes but not among the content writes.
    return fails(false) ? SQLITE_IOERR_DELETE : state.real->xDelete(state.real, name, syncDirectory);
}
int accessFile(sqlite3_vfs*, const char* name, int flags, int* result) {
    // SQLite passes our own file system as the first argument; the real one has to receive its own
    // pointer instead.
    return state.real->xAccess(state.real, name, flags, result);
}
int fullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return state.real->xFullPathname(state.real, name, size, out);
}
int randomness(sqlite3_vfs*, int size, char* out) { return state.real->xRandomness(state.real, size, out); }
int sleepFor(sqlite3_vfs*, int microseconds) { return state.real->xSleep(state.real, microseconds); }
int currentTime(sqlite3_vfs*, double* now) { return state.real->xCurrentTime(state.real, now); }
int lastError(sqlite3_vfs*, int size, char* out) { return state.real->xGetLastError(state.real, size, out); }
int currentTimeInt64(sqlite3_vfs*, sqlite3_int64* now) { return state.real->xCurrentTimeInt64(state.real, now); }

sqlite3_vfs disk {};

}  // namespace

FailingDisk::FailingDisk(Mode mode, int at) {
    // With a second disk the lookup below would find the first one as the default, and `disk`
    // would end up forwarding to itself.
    if (state.real) throw std::logic_error("one failing disk at a time");
    sqlite3_initialize();
    // Looked up before our own registration, while the default is still the real file system.
    state = State {sqlite3_vfs_find(nullptr), mode, at, 0, 0};
    disk = sqlite3_vfs {};
    disk.iVersion = 2;
    // SQLite allocates this many bytes for each file: if File takes 16 and the real file system
    // asks for 120, it is 136.
    disk.szOsFile = static_cast<int>(sizeof(File)) + state.real->szOsFile;
    disk.mxPathname = state.real->mxPathname;
    disk.zName = "lumeret-failing-disk";
    disk.xOpen = openFile;
    disk.xDelete = deleteFile;
    disk.xAccess = accessFile;
    disk.xFullPathname = fullPathname;
    disk.xRandomness = randomness;
    disk.xSleep = sleepFor;
    disk.xCurrentTime = currentTime;
    disk.xGetLastError = lastError;
    disk.xCurrentTimeInt64 = currentTimeInt64;
    // The 1 makes it the default, so connections that name no file system use it.
    sqlite3_vfs_register(&disk, 1);
}

FailingDisk::~FailingDisk() {
    sqlite3_vfs_unregister(&disk);
    // Registering a known file system again only makes it the default. The state is cleared
    // afterwards because it holds the pointer.
    sqlite3_vfs_register(state.real, 1);
    state = State {};
}

void FailingDisk::beforeWrite(int at, std::function<void()> action) {
    // The number is compared with the count since construction, not since this call, so one
    // already passed never fires. A second call replaces an action still waiting.
    state.actAt = at;
    state.action = std::move(action);
}

int FailingDisk::writes() const { return state.writes; }

int FailingDisk::contentWrites() const { return state.contentWrites; }

}  // namespace lumeret::testing
