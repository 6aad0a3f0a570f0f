#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QMainWindow>

class QAction;
class QMenuBar;

namespace lagwarden {

class BinaryMessenger;
class MethodChannel;
class PluginRegistry;

// The program's one main window, created at start by applicationMain. Its content is App's view, the
// widget that App's entry point fills; it registers the platform plugins and keeps no state of its own.
// Closing it only hides it (AppDelegate keeps the program running). It answers "sample" on
// "lagwarden/performance" with the system's counters.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr QSize minimumFrameSize { 760, 640 };
    static constexpr std::chrono::seconds applicationMenuLatestStart { 2 };

    // `messenger` is the host's end of the channels; it outlives the window.
    explicit MainWindow(BinaryMessenger &messenger, QWidget *parent = nullptr);
    ~MainWindow() override;

    QWidget *appView() const { return _appView; }
    const PluginRegistry &plugins() const { return *_plugins; }
    // The host's end of the channels to App.
    BinaryMessenger &messenger() const;

    // Asked at every close: false keeps the window from closing. None: every close goes on.
    void setShouldClose(std::function<bool()> shouldClose) { _shouldClose = std::move(shouldClose); }
    // The application menu (the system's menu bar, where it has one), made after the first frame: none
    // before it.
    const QMenuBar *applicationMenuBar() const { return _applicationMenuBar.get(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void _makeApplicationMenuBar();

    QWidget *_appView = nullptr;
    std::unique_ptr<PluginRegistry> _plugins;
    std::unique_ptr<MethodChannel> _performanceChannel;
    QAction *_quit = nullptr;
    std::unique_ptr<QMenuBar> _applicationMenuBar;
    std::function<bool()> _shouldClose;
};

} // namespace lagwarden
