#pragma once

#include <string>
#include <vector>

#include <QByteArray>

namespace lagwarden::test {

// One entry of a stored "changes.json" as the program writes it, for fixtures: a persistent optimizer change
// from "MISSING" to "1.1.1.1 1.0.0.1" unless a test says otherwise. `extra` is added after the status, as
// further keys (",\"failure\":\"busy\"").
struct StoredChangeEntry {
    std::string key;
    std::string status = "active";
    std::string kind = "persistent";
    std::string sources = R"(["optimizer"])";
    std::string lastAt = "2026-01-01T10:00:00.000";
    std::string extra {};
    bool kept = false;

    std::string text() const;
};

// {"version":1,"entries":[...]} of the entries, each given as an entry or as the raw text of one.
QByteArray storedChangeLedger(const std::vector<std::string> &entries);
QByteArray storedChangeLedger(const std::vector<StoredChangeEntry> &entries);

} // namespace lagwarden::test
