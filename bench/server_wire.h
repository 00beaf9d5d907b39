// A minimal blocking client of the kestrumd wire protocol for the load tool and the benchmark:
// redirect open, logon, requests and whole replies. Throws std::runtime_error on any fault.
#pragma once

#include <string>
#include <vector>

namespace benchwire {

struct Message {
    std::string header;
    std::string body;
    bool isChunk() const { return header.rfind("<GO ON>", 0) == 0; }
};

class Connection {
public:
    explicit Connection(int port);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection(Connection&& other) noexcept;

    void send(const std::string& bytes);
    Message read();
    // Messages up to and including the one that ends the reply.
    std::vector<Message> reply();
    std::vector<Message> request(char type, const std::string& text);
    std::vector<Message> write(const std::string& name, const std::string& value);
    // The Read's value; throws when the reply is an error.
    std::string readValue(const std::string& expression);
    // Throws unless the reply is <OK> (after any chunks).
    void expectOk(const std::vector<Message>& reply, const std::string& what);

    int jobId = 0;

private:
    void fill();
    int m_fd = -1;
    std::string m_buf;       // received bytes; those before m_pos are read already
    std::size_t m_pos = 0;
};

// Open on the main port, logon on the job port, si; as the programs do.
Connection openSession(int mainPort);

}  // namespace benchwire
