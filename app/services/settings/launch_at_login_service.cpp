#include "services/settings/launch_at_login_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "core/atomic_file.h"
#include "core/bounded_file_read.h"
#include "install_layout.h"

namespace lagwarden {

namespace {

const QString kLabel = QStringLiteral("com.lagwarden.app");
const QString kLaunchedAtLogin = QStringLiteral("--launched-at-login");

} // namespace

LaunchAtLoginService::LaunchAtLoginService(
    LaunchAtLoginPlatform platform, QString executablePath, QString home, QString configHome)
    : _platform(platform)
    , _executablePath(std::move(executablePath))
    , _home(std::move(home))
    , _configHome(std::move(configHome))
{
}

LaunchAtLoginService LaunchAtLoginService::forThisProcess()
{
#ifdef Q_OS_MACOS
    const LaunchAtLoginPlatform platform = LaunchAtLoginPlatform::macos;
#else
    const LaunchAtLoginPlatform platform = LaunchAtLoginPlatform::freedesktop;
#endif
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The convention ignores a relative XDG_CONFIG_HOME.
    if (!QDir::isAbsolutePath(configHome))
        configHome.clear();
    const QString program
        = programToStart(QCoreApplication::applicationFilePath(), QString::fromUtf8(install_layout::installedProgram),
            QString::fromUtf8(install_layout::desktopEntryFromProgram));
    return LaunchAtLoginService(platform, program, _defaultHome(), configHome);
}

QString LaunchAtLoginService::programToStart(
    const QString &running, const QString &installed, const QString &entryFromProgram)
{
    const QFileInfo program(running);
    if (!entryFromProgram.isEmpty() && QFileInfo(program.dir(), entryFromProgram).isFile())
        return running;
    const QFileInfo candidate(installed);
    if (!installed.isEmpty() && candidate.isFile() && candidate.isExecutable())
        return installed;
    return running;
}

QString LaunchAtLoginService::_defaultHome()
{
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty())
        return home;
    return qEnvironmentVariable("USERPROFILE");
}

bool LaunchAtLoginService::_isShippedExecutable(const QString &path)
{
    const QString name = path.split(QRegularExpression(QStringLiteral("[/\\\\]"))).last();
    return name == u"Lagwarden" || name == u"Lagwarden.exe" || name == u"lagwarden";
}

LaunchAtLoginSupport LaunchAtLoginService::support() const
{
    if (_executablePath.isEmpty() || !_isShippedExecutable(_executablePath) || _home.isEmpty())
        return LaunchAtLoginSupport::unsupported;
    return LaunchAtLoginSupport::supported;
}

QString LaunchAtLoginService::_xml(const QString &text)
{
    QString escaped = text;
    escaped.replace(u'&', QStringLiteral("&amp;"));
    escaped.replace(u'<', QStringLiteral("&lt;"));
    escaped.replace(u'>', QStringLiteral("&gt;"));
    return escaped;
}

QString LaunchAtLoginService::macosPlistPath() const
{
    return _home + QStringLiteral("/Library/LaunchAgents/") + kLabel + QStringLiteral(".plist");
}

QString LaunchAtLoginService::macosPlist() const
{
    QString text;
    text += QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    text += QStringLiteral("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n");
    text += QStringLiteral("<plist version=\"1.0\">\n");
    text += QStringLiteral("<dict>\n");
    text += QStringLiteral("\t<key>Label</key>\n");
    text += QStringLiteral("\t<string>") + kLabel + QStringLiteral("</string>\n");
    text += QStringLiteral("\t<key>ProgramArguments</key>\n");
    text += QStringLiteral("\t<array>\n");
    text += QStringLiteral("\t\t<string>") + _xml(_executablePath) + QStringLiteral("</string>\n");
    text += QStringLiteral("\t\t<string>") + kLaunchedAtLogin + QStringLiteral("</string>\n");
    text += QStringLiteral("\t</array>\n");
    text += QStringLiteral("\t<key>RunAtLoad</key>\n");
    text += QStringLiteral("\t<true/>\n");
    text += QStringLiteral("</dict>\n");
    text += QStringLiteral("</plist>\n");
    return text;
}

QString LaunchAtLoginService::autostartEntryPath() const
{
    const QString configHome = _configHome.isEmpty() ? _home + QStringLiteral("/.config") : _configHome;
    return configHome + QStringLiteral("/autostart/") + kLabel + QStringLiteral(".desktop");
}

QString LaunchAtLoginService::_execArgument(const QString &path)
{
    // Quoting first: inside double quotes the quote, backtick, dollar and backslash take a backslash.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted += u'"';
    // A lone percent sign would start a field code.
    quoted.replace(u'%', QStringLiteral("%%"));
    // Then the escapes of every string value, which readers undo before the quoting: so a literal
    // backslash in the path ends up as four.
    QString value;
    for (const QChar c : quoted) {
        if (c == u'\\')
            value += QStringLiteral("\\\\");
        else if (c == u'\n')
            value += QStringLiteral("\\n");
        else if (c == u'\t')
            value += QStringLiteral("\\t");
        else if (c == u'\r')
            value += QStringLiteral("\\r");
        else
            value += c;
    }
    return value;
}

QString LaunchAtLoginService::autostartEntry() const
{
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=Lagwarden\n");
    text += QStringLiteral("Exec=") + _execArgument(_executablePath) + u' ' + kLaunchedAtLogin + u'\n';
    return text;
}

QString LaunchAtLoginService::_entryPath() const
{
    return _platform == LaunchAtLoginPlatform::macos ? macosPlistPath() : autostartEntryPath();
}

QString LaunchAtLoginService::_entryText() const
{
    return _platform == LaunchAtLoginPlatform::macos ? macosPlist() : autostartEntry();
}

QString LaunchAtLoginService::_executableMark() const
{
    // Looked for as written, so a path with "&" (escaped in the property list) or a quote (escaped in
    // the Exec key) is still found, and the closing delimiter keeps "/a/lagwarden" from matching an entry
    // for "/a/lagwarden2".
    if (_platform == LaunchAtLoginPlatform::macos)
        return QStringLiteral("<string>") + _xml(_executablePath) + QStringLiteral("</string>");
    return QStringLiteral("Exec=") + _execArgument(_executablePath) + u' ';
}

QCoro::Task<bool> LaunchAtLoginService::isEnabled() const
{
    if (support() != LaunchAtLoginSupport::supported)
        co_return false;
    // The entry this program writes is a few hundred bytes; a larger one is not its own and not read.
    const FileRead file = readWholeFile(_entryPath(), 65536);
    if (file.status != FileReadStatus::ok)
        co_return false;
    co_return QString::fromUtf8(file.bytes).contains(_executableMark());
}

QCoro::Task<bool> LaunchAtLoginService::setEnabled(bool enabled) const
{
    if (support() != LaunchAtLoginSupport::supported)
        co_return false;
    const QString path = _entryPath();
    if (!enabled)
        co_return !QFile::exists(path) || QFile::remove(path);
    try {
        writeFileAtomically(path, _entryText().toUtf8());
    } catch (const StoreError &) {
        co_return false;
    }
    co_return true;
}

} // namespace lagwarden
