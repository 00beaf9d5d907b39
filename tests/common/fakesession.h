// A scripted Session for the shared unit tests that need replies a test can shape (a routine
// failing half-way, a server with a login, paging boundaries). Requests are logged in order
// as "R:expr", "W:name=value", "X:command", "K:name".
#pragma once

#include "common/session.h"

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ovtest {

// What a part setter of the query, rules or table store run as "d SetViewsSQ^OV5SQ(,"5",views)"
// stores, as the getter reads it back: {"$$GetViewsSQ^OV5SQ(,"5")", the value of the local}.
// Nothing for another command. The getter is the setter's name with Get for Set (SetPersAR's
// is GetPercAR).
inline std::optional<std::pair<std::string, std::string>> storedPart(const std::string& command,
                                                                     const std::map<std::string, std::string>& locals)
{
    const bool definitionStore = command.find("^OV5SQ(") != std::string::npos ||
                                 command.find("^OV5AR(") != std::string::npos || command.find("^OV5TAB(") != std::string::npos;
    if (command.rfind("d Set", 0) != 0 || !definitionStore || command.back() != ')')
        return std::nullopt;
    const auto open = command.find('(');
    const auto comma = command.rfind(',');
    if (open == std::string::npos || comma == std::string::npos || comma < open)
        return std::nullopt;
    std::string name = command.substr(5, open - 5); // "ViewsSQ^OV5SQ"
    if (name == "PersAR^OV5AR")
        name = "PercAR^OV5AR";
    if (name.rfind("Table", 0) == 0) // SetTableSQ binds a cube: no part
        return std::nullopt;
    const std::string local = command.substr(comma + 1, command.size() - comma - 2);
    const auto value = locals.find(local);
    return std::pair{"$$Get" + name + command.substr(open, comma - open) + ")",
                     value == locals.end() ? std::string() : value->second};
}

class FakeSession : public ovc::Session {
public:
    std::vector<std::string> log;
    std::map<std::string, std::string> locals;
    std::map<std::string, std::string> replies;                      // exact expression -> value
    std::function<std::string(const std::string&)> onRead;          // when not in replies
    std::function<std::string(const std::string&)> onExecute;
    GroupReadHandler groupRead;
    // Activation: succeeds when this says so for the settings written.
    std::function<bool(FakeSession&)> canConnect = [](FakeSession&) { return true; };
    bool active = false;
    bool storesParts = true; // a part's setter changes what its getter answers
    std::string host, address, nameSpace;
    int port = 0;
    int activations = 0;

    std::string Read(const std::string& e) override
    {
        log.push_back("R:" + e);
        if (auto it = replies.find(e); it != replies.end())
            return it->second;
        if (auto it = locals.find(e); it != locals.end())
            return it->second;
        if (onRead)
            return onRead(e);
        throw std::runtime_error("<SYNTAX>");
    }
    void Write(const std::string& n, const std::string& v) override
    {
        log.push_back("W:" + n + "=" + v);
        locals[n] = v;
    }
    std::string Execute(const std::string& c) override
    {
        log.push_back("X:" + c);
        std::string r = onExecute ? onExecute(c) : std::string();
        // A part saved reads back as saved, as in the store (not when the save failed).
        if (auto part = storedPart(c, locals); part && storesParts)
            replies[part->first] = part->second;
        if (groupRead) {
            bool more = true;
            groupRead(r, more);
        }
        return r;
    }
    void Kill(const std::string& n) override
    {
        log.push_back("K:" + n);
        locals.erase(n);
    }
    void SetGroupRead(GroupReadHandler h) override { groupRead = std::move(h); }
    void SetActive(bool a) override
    {
        if (a && !active) {
            ++activations;
            if (!canConnect(*this))
                throw std::runtime_error("Connection refused");
        }
        active = a;
    }
    bool Active() const override { return active; }
    void SetHost(const std::string& v) override { host = v; }
    void SetNameSpace(const std::string& v) override { nameSpace = v; }
    void SetServerAddress(const std::string& v) override { address = v; }
    void SetServerPort(int v) override { port = v; }
    std::string Host() const override { return host; }
    std::string ServerAddress() const override { return address; }
    std::string NameSpace() const override { return nameSpace; }

    // Sends one chunk to the attached group-read handler (a server's wo^%srv output).
    void push(const std::string& chunk)
    {
        if (groupRead) {
            bool more = true;
            groupRead(chunk, more);
        }
    }
    int count(const std::string& prefix) const
    {
        int n = 0;
        for (const auto& l : log)
            n += l.rfind(prefix, 0) == 0;
        return n;
    }
};

// The argument of a call "$$Label^ROU(,"x")" or "$$Label^ROU("x")": the text inside the last
// quotes, with doubled quotes undone.
inline std::string quotedArgument(const std::string& call)
{
    const auto first = call.find('"');
    const auto last = call.rfind('"');
    if (first == std::string::npos || last <= first)
        return {};
    std::string out;
    for (size_t i = first + 1; i < last; ++i) {
        out += call[i];
        if (call[i] == '"')
            ++i;
    }
    return out;
}

}  // namespace ovtest
