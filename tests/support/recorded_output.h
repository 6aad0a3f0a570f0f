#pragma once

#include <QString>

namespace lagwarden::test {

// The standard output of a system tool, kept as a file under tests/support/recorded/ ("macos/...",
// "linux/..."), byte for byte as the tool wrote it (tabs, trailing blanks, blank lines). Throws when the
// file is missing, so a misspelt name cannot pass as empty output.
QString recordedOutput(const QString &relativePath);

} // namespace lagwarden::test
