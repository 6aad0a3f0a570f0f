#include "support/kernel_files.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace lagwarden::test {

KernelFiles::KernelFiles()
{
    EXPECT_TRUE(_dir.isValid());
}

void KernelFiles::write(const QString &relative, const QByteArray &text)
{
    const QString path = _dir.filePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

void KernelFiles::link(const QString &relative, const QString &target)
{
    QDir().mkpath(QFileInfo(_dir.filePath(relative)).path());
    ::unlink(QFile::encodeName(_dir.filePath(relative)).constData());
    ASSERT_EQ(
        ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(_dir.filePath(relative)).constData()), 0);
}

void KernelFiles::writeProcess(qint64 pid, const QByteArray &name, qint64 residentPages, qint64 startTicks)
{
    // Fields 1 to 52 as Linux writes them; 22 is the start, 24 the resident pages.
    QByteArray line = QByteArray::number(pid) + " (" + name + ") S 1 " + QByteArray::number(pid)
        + " 1 0 -1 4194560 1500 0 12 0 30 9 0 0 20 0 1 0 " + QByteArray::number(startTicks) + " 300000000 "
        + QByteArray::number(residentPages) + " 18446744073709551615 1 1 0 0 0 0 0 4096 81920 0 0 0 17 3 0 0 0 0 0"
        + " 0 0 0 0 0 0 0 0\n";
    write(QString::number(pid) + QStringLiteral("/stat"), line);
}

} // namespace lagwarden::test
