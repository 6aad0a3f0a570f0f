#pragma once

#include <memory>

#include <QMainWindow>

namespace lagwarden {

class BinaryMessenger;
class PluginRegistry;

// The program's one main window, created at start by applicationMain. Its content is App's view, the
// widget that App's entry point fills; it registers the platform plugins and keeps no state of its own.
// Closing it only hides it (AppDelegate keeps the program running).
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr QSize minimumFrameSize{760, 640};

    // `messenger` is the host's end of the channels; it outlives the window.
    explicit MainWindow(BinaryMessenger &messenger, QWidget *parent = nullptr);
    ~MainWindow() override;

    QWidget *appView() const { return _appView; }
    const PluginRegistry &plugins() const { return *_plugins; }

private:
    QWidget *_appView = nullptr;
    std::unique_ptr<PluginRegistry> _plugins;
};

} // namespace lagwarden
