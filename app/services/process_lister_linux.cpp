#include "services/process_lister.h"

#include <QFile>

namespace lagwarden {

namespace {

QString fileName(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The name extends the listed one: a program renamed since its start, or a name that merely begins the
// same, is not taken for it.
bool completes(const QString &candidate, const QString &listed)
{
    return candidate.size() > listed.size() && candidate.startsWith(listed);
}

} // namespace

QString completeListedCommand(qint64 pid, const QString &command)
{
    // The kernel keeps 16 bytes of a name with its terminating zero: a name of 15 bytes may be cut.
    constexpr qsizetype keptBytes = 15;
    if (pid <= 0 || command.toUtf8().size() != keptBytes)
        return command;
    const QString record = QStringLiteral("/proc/") + QString::number(pid);

    // What the program was started as: the first of the zero-separated arguments. Readable for every
    // process, unlike the executable's link.
    QFile arguments(record + QStringLiteral("/cmdline"));
    if (arguments.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = arguments.read(4096);
        const qsizetype end = bytes.indexOf('\0');
        const QString started = fileName(QString::fromUtf8(end >= 0 ? bytes.left(end) : bytes));
        if (completes(started, command))
            return started;
    }
    QString executable = fileName(QFile::symLinkTarget(record + QStringLiteral("/exe")));
    if (executable.endsWith(QLatin1String(" (deleted)")))
        executable.chop(10);
    if (completes(executable, command))
        return executable;
    return command;
}

} // namespace lagwarden
