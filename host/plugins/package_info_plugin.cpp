#include "host/plugins/package_info_plugin.h"

namespace lagwarden {

namespace {

QCoro::Task<MethodReply> answerPackageInfo(MethodCall call)
{
    if (call.method != QStringLiteral("getAll"))
        co_return MethodReply::notImplemented();
    co_return MethodReply::success(PackageInfoPlugin::packageInfo());
}

} // namespace

PackageInfoPlugin::PackageInfoPlugin(const PluginRegistrar &registrar)
    : _channel(pluginChannelName(QStringLiteral("package_info")), registrar.messenger())
{
    _channel.setMethodCallHandler(answerPackageInfo);
}

QCborMap PackageInfoPlugin::packageInfo()
{
    // The version and build number are the build's own (host/CMakeLists.txt); the package name is the
    // identifier the start-at-login entry is labelled with.
    return QCborMap { { QStringLiteral("appName"), QStringLiteral("Lagwarden") },
        { QStringLiteral("packageName"), QStringLiteral("com.lagwarden.app") },
        { QStringLiteral("version"), QStringLiteral(LAGWARDEN_VERSION) },
        { QStringLiteral("buildNumber"), QStringLiteral(LAGWARDEN_BUILD_NUMBER) } };
}

} // namespace lagwarden
