// The data directory lock (see dirlock.h).
//
// LOCK FILE DIR/kestrum.lock, written by the holder after it has taken the lock:
//
//   LINE  MEANING
//   1     the holder's process id
//   2     what holds it ("kestrumd serve", "the embedded engine of ov")
//
// The lock is the flock of the file, not its content: a holder that was killed leaves its lines
// behind and the next process takes the lock and writes its own. A process refused in the short
// time between another's lock and its writing finds no lines and names no holder.
#include "mumps/dirlock.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace mumps {

namespace {

std::string errnoText(int code)
{
    return std::strerror(code);
}

// "kestrumd serve (process 1234)" from the lock file's lines, or "another process".
std::string holderOf(int fd)
{
    char buf[512];
    ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0)
        return "another process";
    std::string_view text(buf, std::size_t(n));
    std::size_t eol = text.find('\n');
    if (eol == std::string_view::npos)
        return "another process";
    std::string_view pid = text.substr(0, eol);
    std::string_view holder = text.substr(eol + 1);
    holder = holder.substr(0, holder.find('\n'));
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos || holder.empty())
        return "another process";
    return std::string(holder) + " (process " + std::string(pid) + ")";
}

}  // namespace

DataDirLock::DataDirLock(const std::filesystem::path& dir, const std::string& holder)
{
    std::filesystem::path file = dir / kDataDirLockFile;
    m_fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0)
        throw std::runtime_error("cannot create the lock file " + file.string() + ": " + errnoText(errno));
    int rc;
    do
        rc = ::flock(m_fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int code = errno;
        std::string text = code == EWOULDBLOCK
                               ? "data directory " + dir.string() + " is in use by " + holderOf(m_fd)
                               : "cannot lock " + file.string() + ": " + errnoText(code);
        ::close(m_fd);
        m_fd = -1;
        throw std::runtime_error(text);
    }
    std::string lines = std::to_string(::getpid()) + "\n" + holder + "\n";
    errno = 0;
    if (::ftruncate(m_fd, 0) != 0 || ::pwrite(m_fd, lines.data(), lines.size(), 0) != ssize_t(lines.size())) {
        int code = errno ? errno : EIO;
        ::close(m_fd);
        m_fd = -1;
        throw std::runtime_error("cannot write the lock file " + file.string() + ": " + errnoText(code));
    }
}

DataDirLock::~DataDirLock()
{
    // Closing the file releases the lock; its lines stay (see the top of this file).
    if (m_fd >= 0)
        ::close(m_fd);
}

}  // namespace mumps
