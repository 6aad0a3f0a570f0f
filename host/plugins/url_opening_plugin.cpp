#include "host/plugins/url_opening_plugin.h"

#include <QDesktopServices>

namespace lagwarden {

namespace {

QCoro::Task<MethodReply> answerUrlOpening(MethodCall call)
{
    const bool opening = call.method == QStringLiteral("open");
    if (!opening && call.method != QStringLiteral("canOpen"))
        co_return MethodReply::notImplemented();
    const auto text = textArgument(call.arguments, QStringLiteral("url"));
    if (!text)
        co_return invalidArguments(QStringLiteral("url must be a text"));
    const QUrl url(*text, QUrl::StrictMode);
    if (!UrlOpeningPlugin::canOpen(url))
        co_return MethodReply::success(false);
    co_return MethodReply::success(opening ? QDesktopServices::openUrl(url) : true);
}

} // namespace

UrlOpeningPlugin::UrlOpeningPlugin(const PluginRegistrar &registrar)
    : _channel(pluginChannelName(QStringLiteral("url_opening")), registrar.messenger())
{
    _channel.setMethodCallHandler(answerUrlOpening);
}

bool UrlOpeningPlugin::canOpen(const QUrl &url)
{
    if (!url.isValid() || url.isRelative())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QStringLiteral("http") || scheme == QStringLiteral("https"))
        return !url.host().isEmpty();
    if (scheme == QStringLiteral("mailto"))
        return true;
    return url.isLocalFile() && !url.toLocalFile().isEmpty();
}

} // namespace lagwarden
