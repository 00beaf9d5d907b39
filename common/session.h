// What the shared units need from a server connection, as an interface: the four requests,
// the group-read hook and the settings the connect loop switches. ConnectSession adapts the
// connection component (or any class with the same members) to it; tests give their own.
// Thread rule: one thread, the GUI thread, as the connection component itself.
#pragma once

#include <functional>
#include <string>
#include <tuple>
#include <utility>

namespace ovc {

class Session {
public:
    // Receives each chunk of a long reply; "more" may be cleared to stop the read.
    using GroupReadHandler = std::function<void(const std::string& value, bool& more)>;

    virtual ~Session() = default;
    // Evaluates an M expression; throws the connection's error on a server error.
    virtual std::string Read(const std::string& expression) = 0;
    // Sets the local variable "name" to "value".
    virtual void Write(const std::string& name, const std::string& value) = 0;
    // Runs an M command line; its final text goes to the group-read handler as well.
    virtual std::string Execute(const std::string& command) = 0;
    // Kills the variable "name".
    virtual void Kill(const std::string& name) = 0;
    // Attaches a group-read handler; an empty one detaches.
    virtual void SetGroupRead(GroupReadHandler handler) = 0;

    // The settings the connect loop writes before it activates the connection.
    virtual void SetActive(bool active) = 0;  // activation errors propagate
    virtual bool Active() const = 0;
    virtual void SetHost(const std::string& host) = 0;
    virtual void SetNameSpace(const std::string& nameSpace) = 0;
    virtual void SetServerAddress(const std::string& address) = 0;
    virtual void SetServerPort(int port) = 0;
    virtual std::string Host() const = 0;
    virtual std::string ServerAddress() const = 0;
    virtual std::string NameSpace() const = 0;
};

// Attaches a group-read handler for the life of the scope; detaches also when a request throws.
class GroupReadScope {
public:
    GroupReadScope(Session& session, Session::GroupReadHandler handler) : m_session(session)
    {
        m_session.SetGroupRead(std::move(handler));
    }
    ~GroupReadScope() { m_session.SetGroupRead(nullptr); }
    GroupReadScope(const GroupReadScope&) = delete;
    GroupReadScope& operator=(const GroupReadScope&) = delete;

private:
    Session& m_session;
};

// A Session that passes every call to another one ("inner", not owned); tests and benchmarks
// override what they watch, such as the group-read handler.
class ForwardingSession : public Session {
public:
    explicit ForwardingSession(Session& inner) : m_inner(inner) {}
    std::string Read(const std::string& e) override { return m_inner.Read(e); }
    void Write(const std::string& n, const std::string& v) override { m_inner.Write(n, v); }
    std::string Execute(const std::string& c) override { return m_inner.Execute(c); }
    void Kill(const std::string& n) override { m_inner.Kill(n); }
    void SetGroupRead(GroupReadHandler handler) override { m_inner.SetGroupRead(std::move(handler)); }
    void SetActive(bool a) override { m_inner.SetActive(a); }
    bool Active() const override { return m_inner.Active(); }
    void SetHost(const std::string& v) override { m_inner.SetHost(v); }
    void SetNameSpace(const std::string& v) override { m_inner.SetNameSpace(v); }
    void SetServerAddress(const std::string& v) override { m_inner.SetServerAddress(v); }
    void SetServerPort(int v) override { m_inner.SetServerPort(v); }
    std::string Host() const override { return m_inner.Host(); }
    std::string ServerAddress() const override { return m_inner.ServerAddress(); }
    std::string NameSpace() const override { return m_inner.NameSpace(); }

protected:
    Session& m_inner;
};

// Adapts a connection component C with getters P() and setters SetP(v), the requests Read,
// Write, Execute, Kill and a std::function member OnGroupRead whose last two parameters are
// the chunk and the continue flag. The component is not owned and must outlive the adapter.
template <class C>
class ConnectSession final : public Session {
public:
    explicit ConnectSession(C& connect) : m_c(connect) {}
    C& connect() { return m_c; }

    std::string Read(const std::string& e) override { return m_c.Read(e); }
    void Write(const std::string& n, const std::string& v) override { m_c.Write(n, v); }
    std::string Execute(const std::string& c) override { return m_c.Execute(c); }
    void Kill(const std::string& n) override { m_c.Kill(n); }
    void SetGroupRead(GroupReadHandler handler) override
    {
        if (!handler) {
            m_c.OnGroupRead = nullptr;
            return;
        }
        m_c.OnGroupRead = [h = std::move(handler)](auto&&... args) {
            auto all = std::forward_as_tuple(args...);
            constexpr size_t n = sizeof...(args);
            h(std::get<n - 2>(all), std::get<n - 1>(all));
        };
    }
    void SetActive(bool a) override { m_c.SetActive(a); }
    bool Active() const override { return m_c.Active(); }
    void SetHost(const std::string& v) override { m_c.SetHost(v); }
    void SetNameSpace(const std::string& v) override { m_c.SetNameSpace(v); }
    void SetServerAddress(const std::string& v) override { m_c.SetServerAddress(v); }
    void SetServerPort(int v) override { m_c.SetServerPort(v); }
    std::string Host() const override { return m_c.Host(); }
    std::string ServerAddress() const override { return m_c.ServerAddress(); }
    std::string NameSpace() const override { return m_c.NameSpace(); }

private:
    C& m_c;
};

}  // namespace ovc
