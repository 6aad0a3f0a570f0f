#pragma once

#include <QString>
#include <QStringList>

namespace lagwarden {

// The folders where the operating system keeps its own tools, searched in this order.
QStringList systemToolFolders();

// The absolute path of the system tool `name` (a bare file name such as "ping"), found in the system
// folders and never on the user's search path, so a program of the same name earlier on that path
// cannot stand in for it. A path once found is kept for the life of the program. A tool that is not
// installed gets the path it would have in the first folder: running it fails as unavailable, naming the
// tool, and a tool installed later is found on the next call.
QString systemToolPath(const QString &name);

} // namespace lagwarden
