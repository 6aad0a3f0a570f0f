#include <QApplication>
#include <QMainWindow>

#include "main/root_view.h"

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lagwarden"));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Lagwarden"));
    window.setMinimumSize(760, 640);
    window.setCentralWidget(new lagwarden::RootView(&window));
    window.show();
    return application.exec();
}
