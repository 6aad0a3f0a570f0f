#include "support/recorded_output.h"

#include <stdexcept>

#include <QFile>

namespace lagwarden::test {

QString recordedOutput(const QString &relativePath)
{
    QFile file(QStringLiteral(LAGWARDEN_RECORDED_OUTPUTS "/") + relativePath);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("no recorded output " + file.fileName().toStdString());
    return QString::fromUtf8(file.readAll());
}

} // namespace lagwarden::test
