// A minimal blocking client of the kestrumd wire protocol (see server_wire.h).
#include "server_wire.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace benchwire {

using namespace std::string_literals;

Connection::Connection(int port)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(m_fd);
        throw std::runtime_error("connect to port " + std::to_string(port) + ": " + std::strerror(errno));
    }
    int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Connection::~Connection()
{
    if (m_fd >= 0) ::close(m_fd);
}

Connection::Connection(Connection&& other) noexcept
    : jobId(other.jobId), m_fd(other.m_fd), m_buf(std::move(other.m_buf)), m_pos(other.m_pos)
{
    other.m_fd = -1;
}

void Connection::send(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error(std::string("send: ") + std::strerror(errno));
        done += std::size_t(n);
    }
}

void Connection::fill()
{
    char buf[65536];
    ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
    if (n == 0) throw std::runtime_error("server closed the connection");
    if (n < 0) throw std::runtime_error(std::string("recv: ") + std::strerror(errno));
    m_buf.append(buf, std::size_t(n));
}

Message Connection::read()
{
    // m_buf holds unread bytes from m_pos on; consumed bytes are dropped only once they make up
    // most of the buffer, so a stream of a million small chunks is not copied a million times.
    std::size_t nul;
    while ((nul = m_buf.find('\0', m_pos)) == std::string::npos) fill();
    Message m;
    m.header.assign(m_buf, m_pos, nul - m_pos);
    m_pos = nul + 1;
    if (m.isChunk() || m.header.rfind("<ONMSGCALLBACK>", 0) == 0) {
        std::size_t n = std::stoul(m.header.substr(m.header.find(':', m.header.find('>')) + 1));
        while (m_buf.size() - m_pos < n) fill();
        m.body.assign(m_buf, m_pos, n);
        m_pos += n;
    }
    if (m_pos > 65536 && m_pos * 2 > m_buf.size()) {
        m_buf.erase(0, m_pos);
        m_pos = 0;
    }
    return m;
}

std::vector<Message> Connection::reply()
{
    std::vector<Message> out;
    for (;;) {
        out.push_back(read());
        if (!out.back().isChunk()) return out;
    }
}

std::vector<Message> Connection::request(char type, const std::string& text)
{
    send(std::string(1, type) + '\0' + std::to_string(text.size()) + '\0' + text);
    return reply();
}

std::vector<Message> Connection::write(const std::string& name, const std::string& value)
{
    send("w\0"s + std::to_string(name.size()) + '\0' + name + std::to_string(value.size()) + '\0' + value);
    return reply();
}

void Connection::expectOk(const std::vector<Message>& r, const std::string& what)
{
    if (r.back().header != "<OK>") throw std::runtime_error(what + " answered " + r.back().header);
}

std::string Connection::readValue(const std::string& expression)
{
    auto r = request('r', expression);
    expectOk(r, "Read of " + expression);
    if (r.size() < 2) throw std::runtime_error("Read of " + expression + " sent no value chunk");
    return r[r.size() - 2].body;
}

Connection openSession(int mainPort)
{
    int port = 0;
    std::string key;
    {
        // The main connection ends before the logon, as the programs do.
        Connection main(mainPort);
        Message open = main.read();
        if (open.header.rfind("<CONNECT>:", 0) != 0) throw std::runtime_error("open reply " + open.header);
        std::size_t colon = open.header.find(':', 10);
        port = std::stoi(open.header.substr(10, colon - 10));
        key = open.header.substr(colon + 1);
    }
    Connection job(port);
    job.send("lg:" + key + '\0');
    Message logon = job.read();
    if (logon.header.rfind("<OK>:", 0) != 0) throw std::runtime_error("logon reply " + logon.header);
    job.jobId = std::stoi(logon.header.substr(5));
    std::string list = "\x0b\x01" "127.0.0.1";
    job.send("si:" + std::to_string(list.size()) + '\0' + list);
    job.expectOk(job.reply(), "si");
    return job;
}

}  // namespace benchwire
