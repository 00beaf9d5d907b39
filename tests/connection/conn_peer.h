// Test fixture for the connection suites: a scripted TCP peer on 127.0.0.1. Each accepted
// connection runs the next script (a function on the peer's thread) that reads the client's
// requests and sends canned bytes; everything received is recorded for the checks.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace connpeer {

inline std::string Z(const char* s, size_t n) { return std::string(s, n); }
// Bytes from a literal that may hold NULs: B("r\0" "2\0" "$h") keeps every byte.
template <size_t N>
std::string B(const char (&s)[N]) {
  return std::string(s, N - 1);
}

// One accepted connection as the script sees it. Reads give up after a few seconds so a test
// that goes wrong fails instead of hanging.
class Conn {
public:
  explicit Conn(int fd) : m_fd(fd) {}

  void send(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t r = ::send(m_fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (r <= 0) return;
      off += static_cast<size_t>(r);
    }
  }
  // Sends one byte at a time, each in its own segment.
  void sendBytewise(const std::string& bytes) {
    int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, 1 /*TCP_NODELAY*/, &one, sizeof one);
    for (char c : bytes) {
      send(std::string(1, c));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  // One byte, or -1 at end of stream / after the wait limit.
  int getByte() {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return -1;
    char c;
    if (::recv(m_fd, &c, 1, 0) != 1) return -1;
    m_received += c;
    return static_cast<unsigned char>(c);
  }
  std::string readUntilNul(bool* ok = nullptr) {
    std::string s;
    for (;;) {
      int c = getByte();
      if (c < 0) {
        if (ok) *ok = false;
        return s;
      }
      if (c == 0) break;
      s += static_cast<char>(c);
    }
    if (ok) *ok = true;
    return s;
  }
  std::string readExact(size_t n) {
    std::string s;
    while (s.size() < n) {
      int c = getByte();
      if (c < 0) break;
      s += static_cast<char>(c);
    }
    return s;
  }
  // Reads one whole client message by its framing and answers its raw bytes ("" at end).
  std::string readRequest() {
    size_t start = m_received.size();
    bool ok = false;
    std::string head = readUntilNul(&ok);
    if (!ok) return {};
    auto num = [](const std::string& s) { return s.empty() ? 0UL : std::stoul(s); };
    if (head.size() == 1) { // r w x k t c
      std::string n = readUntilNul();
      if (head == "w") {
        readExact(num(n));
        readExact(num(readUntilNul()));
      } else {
        readExact(num(n));
      }
    } else if (head.rfind("lg:", 0) == 0 || head.rfind("MR:bfl", 0) == 0 || head.rfind("MR:op", 0) == 0) {
      // no body
    } else {
      size_t colon = head.rfind(':');
      if (colon != std::string::npos) readExact(num(head.substr(colon + 1)));
    }
    return m_received.substr(start);
  }
  // Waits until the client closes (or the wait limit passes).
  void waitClose() {
    while (getByte() >= 0) {
    }
  }
  void close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  const std::string& received() const { return m_received; }

private:
  int m_fd;
  std::string m_received;
};

using Script = std::function<void(Conn&)>;

class Peer {
public:
  explicit Peer(std::vector<Script> scripts) : m_scripts(std::move(scripts)) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(m_listen, 8);
    socklen_t len = sizeof a;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { run(); });
  }
  ~Peer() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    ::close(m_listen);
  }
  int port() const { return m_port; }
  // What each connection received so far, in accept order (complete once the peer stopped).
  std::vector<std::string> received() {
    std::lock_guard lock(m_mutex);
    return m_received;
  }
  void join() {
    if (m_thread.joinable()) m_thread.join();
  }

private:
  void run() {
    for (size_t i = 0; i < m_scripts.size() && !m_stop; ++i) {
      int fd = -1;
      while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
          fd = ::accept(m_listen, nullptr, nullptr);
          break;
        }
      }
      if (fd < 0) return;
      Conn c(fd);
      m_scripts[i](c);
      {
        std::lock_guard lock(m_mutex);
        m_received.push_back(c.received());
      }
      c.close();
    }
  }

  std::vector<Script> m_scripts;
  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;
  std::vector<std::string> m_received;
  std::thread m_thread;
};

// A free TCP port on 127.0.0.1 at this moment.
inline int FreePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

} // namespace connpeer
