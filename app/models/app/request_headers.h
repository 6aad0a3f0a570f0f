#pragma once

#include <utility>

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>

namespace lagwarden {

// Header name and value pairs in the order they are sent. Names are lower case as the service expects.
using RequestHeaders = QList<std::pair<QByteArray, QByteArray>>;

inline void applyRequestHeaders(QNetworkRequest &request, const RequestHeaders &headers)
{
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
}

} // namespace lagwarden
