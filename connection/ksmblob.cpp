// TKsmConnect, BLOB transfer: byte streams stored on the server (or in the embedded engine) as
// numbered blocks under ^BLOB, moved with ordinary requests inside an M lock on the BLOB's node.
// Works the same with both connection types; the server side is the %srv labels CreateBLOB,
// ClearBLOB, AddBLOBBlock and DeleteBLOB.
//
// Server layout:
//   ^BLOB(Id)      name~blocks   (second '~' piece: the number of blocks)
//   ^BLOB(Id,k)    block k, k = 1..blocks, at most 2,048 bytes each
//
// The lock frame of every transfer (L = the session local LockResult("<job id>")):
//   1. blocking mode for the whole transfer
//   2. L = 0                                   (Write; Execute "s L=0" for a delete)
//   3. Execute  l +^BLOB(Id):10 e  s L=-1      (wait at most 10 s for the lock)
//   4. Read L:  -1 -> answer -1, skip 5
//   5. the transfer's own requests             -> answer Id
//   6. Kill L
//   7. Execute  l -^BLOB(Id)                   always, also after a failure in 2-6
// Block bytes go into AddBLOBBlock as an M expression (mbytes.h): quotes doubled and control
// bytes as $C(...), so NUL, CR and LF reach the server intact inside one command line.
#include "connection/ksmconnect.h"

#include "connection/mbytes.h"

#include <QBuffer>
#include <QFileDevice>
#include <QIODevice>

#include <charconv>
#include <climits>
#include <optional>
#include <stdexcept>

namespace {

constexpr qint64 kBlobBlockBytes = 2048;
constexpr int kBlobLockSeconds = 10;

std::optional<long long> parseInteger(std::string_view text) {
  long long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The second '~' piece of "header" as an integer; nothing when it is missing or not a number.
std::optional<long long> blockCount(const std::string& header) {
  size_t first = header.find('~');
  if (first == std::string::npos) return std::nullopt;
  size_t second = header.find('~', first + 1);
  return parseInteger(std::string_view(header).substr(first + 1, second == std::string::npos
                                                                     ? std::string::npos
                                                                     : second - first - 1));
}

void needStream(QIODevice* stream, QIODevice::OpenModeFlag mode, const char* what) {
  if (!stream) throw std::invalid_argument(std::string("No stream given to ") + what + ".");
  if (!(stream->openMode() & mode))
    throw std::invalid_argument(std::string("The stream given to ") + what + " is not open for " +
                                (mode == QIODevice::ReadOnly ? "reading." : "writing."));
}

// Cuts a buffer or file to its first "size" bytes; other devices cannot be cut.
void truncateStream(QIODevice* stream, qint64 size) {
  if (auto* buffer = qobject_cast<QBuffer*>(stream)) buffer->buffer().truncate(size);
  else if (auto* file = qobject_cast<QFileDevice*>(stream)) file->resize(size);
}

} // namespace

int TKsmConnect::CreateBLOB(const std::string& Name) {
  std::optional<long long> id = parseInteger(Read("$$CreateBLOB(" + ksm::MStringLiteral(Name) + ")"));
  return id && *id >= INT_MIN && *id <= INT_MAX ? static_cast<int>(*id) : 0;
}

template <class Work>
int TKsmConnect::blobTransfer(int Id, bool viaWrite, Work&& work) {
  CheckConnect();
  if (!m_active) return -1; // reported through OnConnectError; nothing was done
  Blocked blocked(this);
  // A session without a job id (direct open, embedded engine) still needs a subscript: "" is
  // not one in M.
  const std::string lockVar = "LockResult(" + ksm::MStringLiteral(m_jobId.empty() ? "0" : m_jobId) + ")";
  const std::string node = "^BLOB(" + std::to_string(Id) + ")";
  int answer = -1;
  try {
    if (viaWrite) Write(lockVar, "0");
    else executeQuiet("s " + lockVar + "=0");
    executeQuiet("l +" + node + ":" + std::to_string(kBlobLockSeconds) + " e  s " + lockVar + "=-1");
    if (Read(lockVar) != "-1") {
      work();
      answer = Id;
    }
    Kill(lockVar);
  } catch (...) {
    try {
      executeQuiet("l -" + node);
    } catch (...) {
      // The first failure is the one to report (a closed socket fails both).
    }
    throw;
  }
  executeQuiet("l -" + node);
  return answer;
}

int TKsmConnect::ReadBLOB(int Id, QIODevice* Stream) {
  needStream(Stream, QIODevice::WriteOnly, "ReadBLOB");
  return blobTransfer(Id, true, [&] {
    // Values longer than one chunk arrive partly through OnGroupRead: collect them here, so a
    // block of any length is read whole and no handler sees block bytes.
    TMConnectGroupRead saved = std::move(OnGroupRead);
    std::string chunks;
    OnGroupRead = [&chunks](TKsmConnect*, const std::string& v, bool&) { chunks += v; };
    auto readWhole = [&](const std::string& expression) {
      chunks.clear();
      std::string last = Read(expression);
      return chunks + last;
    };
    std::optional<long long> count;
    qint64 written = 0;
    try {
      count = blockCount(readWhole("^BLOB(" + std::to_string(Id) + ")"));
      Stream->seek(0);
      for (long long k = 1; count && k <= *count; ++k) {
        std::string block = readWhole("^BLOB(" + std::to_string(Id) + "," + std::to_string(k) + ")");
        if (Stream->write(block.data(), static_cast<qint64>(block.size())) != static_cast<qint64>(block.size()))
          throw std::runtime_error("Cannot write BLOB " + std::to_string(Id) +
                                   " to the stream: " + Stream->errorString().toStdString());
        written += static_cast<qint64>(block.size());
      }
    } catch (...) {
      OnGroupRead = std::move(saved);
      throw;
    }
    OnGroupRead = std::move(saved);
    // The stream holds the BLOB and nothing of what it held before.
    if (count) truncateStream(Stream, written);
    Stream->seek(0);
    if (OnBlobRead) OnBlobRead(this, Stream);
    if (Stream) Stream->seek(0);
  });
}

int TKsmConnect::WriteBLOB(int Id, QIODevice* Stream) {
  needStream(Stream, QIODevice::ReadOnly, "WriteBLOB");
  struct Rewind { // whatever happens, the stream is left at position 0
    QIODevice*& stream;
    ~Rewind() {
      if (stream) stream->seek(0);
    }
  } rewind{Stream};
  return blobTransfer(Id, true, [&] {
    Stream->seek(0);
    if (OnBlobWrite) OnBlobWrite(this, Stream);
    needStream(Stream, QIODevice::ReadOnly, "WriteBLOB");
    Stream->seek(0);
    // All bytes are taken before the old blocks go, so an unreadable stream changes nothing.
    const QByteArray data = Stream->readAll();
    const std::string id = std::to_string(Id);
    executeQuiet("d ClearBLOB(" + id + ",0)");
    for (qint64 at = 0; at < data.size(); at += kBlobBlockBytes) {
      std::string_view block(data.constData() + at, static_cast<size_t>(std::min(kBlobBlockBytes, data.size() - at)));
      executeQuiet("d AddBLOBBlock(" + id + "," + MByteExpression(block) + ")");
    }
  });
}

int TKsmConnect::DeleteBLOB(int Id) {
  return blobTransfer(Id, false, [&] { executeQuiet("d DeleteBLOB(" + std::to_string(Id) + ")"); });
}
