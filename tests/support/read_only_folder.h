#pragma once

#include <QByteArray>
#include <QString>

namespace lagwarden::test {

// A folder nobody may write into while this lives, root included: made without write permission, and as
// root also immutable. Gives the folder back its permissions when it goes.
class ReadOnlyFolder {
public:
    // Creates the folder when it is missing.
    explicit ReadOnlyFolder(const QString &path);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

    // False where the file system cannot stop root from writing (the test should skip).
    bool readOnly() const { return _readOnly; }
    // What the system answers to a write into the folder (EACCES, or EPERM when immutable).
    int expectedError() const;

private:
    QByteArray _path;
    bool _readOnly = false;
    bool _immutable = false;
};

// A file nothing may replace, remove or write while this lives, root included (immutable): a write of it
// through a temporary file and a rename fails at the rename, and the file keeps its content. Made empty when
// missing.
class ImmutableFile {
public:
    explicit ImmutableFile(const QString &path);
    ~ImmutableFile();
    ImmutableFile(const ImmutableFile &) = delete;
    ImmutableFile &operator=(const ImmutableFile &) = delete;

    // False where the file system or the process cannot make a file immutable.
    bool immutable() const { return _immutable; }

private:
    QByteArray _path;
    bool _immutable = false;
};

} // namespace lagwarden::test
