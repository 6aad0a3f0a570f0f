#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QCborValue>
#include <QString>
#include <QStringList>

#include "channels/channel_codec.h"

class QWidget;

namespace lagwarden {

class BinaryMessenger;

// A platform plugin: a small service of the host that App reaches over method channels of its own. It
// opens its channels when constructed and serves them for as long as it lives.
class Plugin {
public:
    virtual ~Plugin() = default;
};

// What a plugin gets to register with: the host's end of the messenger and the window that its dialogs
// belong to.
class PluginRegistrar {
public:
    PluginRegistrar(BinaryMessenger &messenger, QWidget *window)
        : _messenger(&messenger)
        , _window(window)
    {
    }
    BinaryMessenger &messenger() const { return *_messenger; }
    QWidget *window() const { return _window; }

private:
    BinaryMessenger *_messenger;
    QWidget *_window;
};

// Holds the registered plugins, each under its own registration key, for the life of the main window
// (that is, of the process).
class PluginRegistry {
public:
    PluginRegistry(BinaryMessenger &messenger, QWidget *window)
        : _registrar(messenger, window)
    {
    }

    const PluginRegistrar &registrar() const { return _registrar; }
    void add(const QString &key, std::unique_ptr<Plugin> plugin);
    // In the order they were registered.
    QStringList keys() const;
    Plugin *plugin(const QString &key) const;

private:
    struct Entry {
        QString key;
        std::unique_ptr<Plugin> plugin;
    };
    PluginRegistrar _registrar;
    std::vector<Entry> _entries;
};

// Every plugin channel is named "lagwarden/plugins/<name>".
QString pluginChannelName(const QString &name);

// The text under `key` of a map argument; nullopt when the arguments are no map or the value no text.
std::optional<QString> textArgument(const QCborValue &arguments, const QString &key);

// The error answer to arguments a plugin cannot use ("ERR_INVALID_ARGUMENTS").
MethodReply invalidArguments(const QString &what);

} // namespace lagwarden
