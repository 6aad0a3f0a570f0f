#include "host/plugins/plugin_registry.h"

#include <QCborMap>

namespace lagwarden {

void PluginRegistry::add(const QString &key, std::unique_ptr<Plugin> plugin)
{
    _entries.push_back(Entry { key, std::move(plugin) });
}

QStringList PluginRegistry::keys() const
{
    QStringList keys;
    for (const Entry &entry : _entries)
        keys.append(entry.key);
    return keys;
}

Plugin *PluginRegistry::plugin(const QString &key) const
{
    for (const Entry &entry : _entries)
        if (entry.key == key)
            return entry.plugin.get();
    return nullptr;
}

QString pluginChannelName(const QString &name)
{
    return QStringLiteral("lagwarden/plugins/") + name;
}

std::optional<QString> textArgument(const QCborValue &arguments, const QString &key)
{
    const QCborValue value = arguments.toMap().value(key); // a non-map gives an empty map
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

MethodReply invalidArguments(const QString &what)
{
    return MethodReply::error(QStringLiteral("ERR_INVALID_ARGUMENTS"), what);
}

} // namespace lagwarden
