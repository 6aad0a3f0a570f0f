#pragma once

#include <stdexcept>

#include <QByteArray>
#include <QString>

namespace lagwarden {

// The bytes are not a Windows minidump (too short for its header, or no "MDMP" signature). what() is the
// message the chat shows.
class MinidumpFormatException : public std::runtime_error {
public:
    MinidumpFormatException();
    QString message() const { return QString::fromUtf8(what()); }
};

// A short English plain-text summary of a Windows minidump: when it was captured, which process and system,
// the exception and its module, and the loaded modules. Pure: it reads only `dump`. Every read is checked
// against the data first and every count from the dump is capped, so a damaged or hostile dump gives a
// shorter summary, never a read outside the bytes or a long loop. Throws MinidumpFormatException only when
// the header's signature is missing.
QString summarizeMinidump(const QByteArray &dump);

} // namespace lagwarden
