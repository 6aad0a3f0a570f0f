#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace lagwarden::test {

// A stand-in for the kernel's /proc in a temporary folder, for the Linux memory reader: files and
// symbolic links written by a test, under one root.
class KernelFiles {
public:
    KernelFiles();
    QString root() const { return _dir.path(); }
    // Writes `text` to `relative` (folders made as needed), replacing what was there.
    void write(const QString &relative, const QByteArray &text);
    // Makes `relative` a symbolic link to `target`, replacing what was there.
    void link(const QString &relative, const QString &target);
    // Writes the kernel's record of process `pid` ("<pid>/stat", the one file a walk of the table reads):
    // its name, its start in clock ticks and its resident pages, the other figures made up.
    void writeProcess(qint64 pid, const QByteArray &name, qint64 residentPages, qint64 startTicks = 100);

private:
    QTemporaryDir _dir;
};

} // namespace lagwarden::test
