// The reference of the start-up benchmark: a main window of the same size with one line of text, and
// nothing else, built with the same toolkit and flags as the program.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("A bare window")));
    window.resize(1440, 900);
    window.show();
    return application.exec();
}
