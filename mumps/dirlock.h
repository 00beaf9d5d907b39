// The lock that keeps a data directory to one process: kestrumd serve and the embedded engine
// each hold it while they have the directory open, so that no two of them share its databases
// (routine caches, LOCK and $J are per process). An advisory lock (flock) on the file
// DIR/kestrum.lock, which also names the holder; the system releases it when the process ends,
// however it ends. Part of the engine library for its two users; no Qt.
//
// Thread rule: a DataDirLock is owned by one thread; the lock belongs to the process.
#pragma once

#include <filesystem>
#include <string>

namespace mumps {

inline constexpr const char* kDataDirLockFile = "kestrum.lock";

class DataDirLock {
public:
    // Takes the lock on 'dir' for this process; 'holder' says what holds it (e.g. "kestrumd
    // serve") and goes into the lock file for the messages of others. Throws std::runtime_error
    // "data directory DIR is in use by HOLDER (process PID)" when another process (or another
    // DataDirLock of this one) holds it, or with the reason when the lock file cannot be made.
    DataDirLock(const std::filesystem::path& dir, const std::string& holder);
    // Releases the lock.
    ~DataDirLock();
    DataDirLock(const DataDirLock&) = delete;
    DataDirLock& operator=(const DataDirLock&) = delete;

private:
    int m_fd = -1;
};

}  // namespace mumps
