#include "host/plugins/unavailable_plugin.h"

namespace lagwarden {

namespace {

QCoro::Task<MethodReply> answerUnavailable(QString feature)
{
    co_return MethodReply::error(
        QStringLiteral("ERR_UNAVAILABLE"), feature + QStringLiteral(" is not available on this system."));
}

} // namespace

UnavailablePlugin::UnavailablePlugin(
    const PluginRegistrar &registrar, const QString &feature, const QStringList &channels)
{
    for (const QString &name : channels) {
        auto channel = std::make_unique<MethodChannel>(pluginChannelName(name), registrar.messenger());
        channel->setMethodCallHandler([feature](MethodCall) { return answerUnavailable(feature); });
        _channels.push_back(std::move(channel));
    }
}

} // namespace lagwarden
