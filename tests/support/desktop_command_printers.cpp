#include "support/desktop_command_printers.h"

namespace lagwarden {

namespace {
std::string quoted(const QString &text)
{
    return '"' + text.toStdString() + '"';
}

std::string quoted(const std::optional<QString> &text)
{
    return text ? quoted(*text) : "absent";
}
} // namespace

void PrintTo(const DesktopCommandSpec &command, std::ostream *out)
{
    *out << command.executable.toStdString();
    for (const QString &argument : command.arguments)
        *out << ' ' << quoted(argument);
}

void PrintTo(const DesktopCommandResult &result, std::ostream *out)
{
    *out << "{exitCode " << result.exitCode << ", stdout " << quoted(result.stdout) << ", stderr "
         << quoted(result.stderr) << '}';
}

void PrintTo(const RouteDetails &route, std::ostream *out)
{
    *out << "{gateway " << quoted(route.gateway) << ", interface " << quoted(route.interface) << '}';
}

} // namespace lagwarden
