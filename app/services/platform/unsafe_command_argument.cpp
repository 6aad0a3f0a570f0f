#include "services/platform/unsafe_command_argument.h"

#include <algorithm>

#include <QStringList>

namespace lagwarden {

UnsafeCommandArgument::UnsafeCommandArgument(QString value)
    : std::invalid_argument(
        "Refused command argument \"" + value.toStdString() + "\": it is no address, host or interface name")
    , _value(std::move(value))
{
}

namespace {
bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isAsciiLetterOrDigit(QChar c)
{
    return isAsciiDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}
} // namespace

bool isHostName(const QString &value)
{
    QString name = value;
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.isEmpty() || name.size() > 253)
        return false;
    const QStringList labels = name.split(QLatin1Char('.'));
    for (const QString &label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.front() == QLatin1Char('-')
            || label.back() == QLatin1Char('-'))
            return false;
        for (const QChar c : label) {
            if (!isAsciiLetterOrDigit(c) && c != QLatin1Char('-'))
                return false;
        }
    }
    const QString &last = labels.back();
    return !std::all_of(last.cbegin(), last.cend(), isAsciiDigit);
}

QString requireIpv4OrHostName(const QString &value)
{
    if (!isIpv4Literal(value) && !isHostName(value))
        throw UnsafeCommandArgument(value);
    return value;
}

bool isInterfaceName(const QString &value)
{
    if (value.isEmpty() || value.size() > 15 || !isAsciiLetterOrDigit(value.front()) || isAsciiDigit(value.front()))
        return false;
    return std::all_of(value.cbegin(), value.cend(), [](QChar c) {
        return isAsciiLetterOrDigit(c) || c == QLatin1Char('.') || c == QLatin1Char('_') || c == QLatin1Char('-');
    });
}

QString requireInterfaceName(const QString &value)
{
    if (!isInterfaceName(value))
        throw UnsafeCommandArgument(value);
    return value;
}

} // namespace lagwarden
