#include "host/plugins/sharing_plugin.h"

#include <QDesktopServices>

namespace lagwarden {

namespace {

QByteArray mailField(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return QUrl::toPercentEncoding(text);
}

QCoro::Task<MethodReply> answerSharing(MethodCall call)
{
    if (call.method != QStringLiteral("share"))
        co_return MethodReply::notImplemented();
    const auto text = textArgument(call.arguments, QStringLiteral("text"));
    if (!text)
        co_return invalidArguments(QStringLiteral("text must be a text"));
    const QString subject = textArgument(call.arguments, QStringLiteral("subject")).value_or(QString());
    co_return MethodReply::success(QDesktopServices::openUrl(SharingPlugin::messageAddress(*text, subject)));
}

} // namespace

SharingPlugin::SharingPlugin(const PluginRegistrar &registrar)
    : _channel(pluginChannelName(QStringLiteral("sharing")), registrar.messenger())
{
    _channel.setMethodCallHandler(answerSharing);
}

QUrl SharingPlugin::messageAddress(const QString &text, const QString &subject)
{
    QByteArray query;
    if (!subject.isEmpty())
        query += "subject=" + mailField(subject) + '&';
    query += "body=" + mailField(text);
    return QUrl::fromEncoded("mailto:?" + query, QUrl::StrictMode);
}

} // namespace lagwarden
