#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include "core/app_directories.h"

namespace lagwarden::test {

// A fresh folder per test with the application's folders inside it; removed when the test ends.
class TempAppDirectories {
public:
    explicit TempAppDirectories(bool withDownloads = true);
    const AppDirectories &directories() const { return _directories; }
    QString root() const { return _root.path(); }
    // Writes a file under application support (creating folders), for fixtures.
    void writeSupportFile(const QString &name, const QByteArray &bytes) const;
    QByteArray readSupportFile(const QString &name) const;

private:
    QTemporaryDir _root;
    AppDirectories _directories;
};

// Writes a file of a fixture (creating its folders); throws when it cannot.
void writeFixtureFile(const QString &path, const QByteArray &bytes);
// The file's bytes; empty when it cannot be read.
QByteArray readFileOrEmpty(const QString &path);

// The folder where tests leave files for review (screenshots, logs): $LAGWARDEN_TEST_OUTPUT, else
// ./test-output. Created on first use.
QString testOutputFolder();

} // namespace lagwarden::test
