#include "support/stored_change_ledger.h"

namespace lagwarden::test {

std::string StoredChangeEntry::text() const
{
    return R"({"key":")" + key + R"(","kind":")" + kind + R"(","sources":)" + sources
        + R"(,"firstAt":"2026-01-01T09:00:00.000","lastAt":")" + lastAt
        + R"(","before":"MISSING","applied":"1.1.1.1 1.0.0.1","needsAdmin":false,"status":")" + status + "\"" + extra
        + R"(,"kept":)" + (kept ? "true" : "false") + "}";
}

QByteArray storedChangeLedger(const std::vector<std::string> &entries)
{
    std::string text = R"({"version":1,"entries":[)";
    for (std::size_t i = 0; i < entries.size(); ++i)
        text += (i ? "," : "") + entries[i];
    return QByteArray::fromStdString(text + "]}");
}

QByteArray storedChangeLedger(const std::vector<StoredChangeEntry> &entries)
{
    std::vector<std::string> texts;
    for (const StoredChangeEntry &entry : entries)
        texts.push_back(entry.text());
    return storedChangeLedger(texts);
}

} // namespace lagwarden::test
