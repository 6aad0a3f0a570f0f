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

} // namespace lagwarden::test
