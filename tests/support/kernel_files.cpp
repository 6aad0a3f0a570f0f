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
    ASSERT_EQ(
        ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(_dir.filePath(relative)).constData()), 0);
}

} // namespace lagwarden::test
