// icon-renderer SVG FOLDER SIZE...: draws the SVG image at each square SIZE in pixels into FOLDER/SIZE.png,
// the program's icon at the sizes of the freedesktop icon theme. A build tool: it runs on the build machine.
#include <cstdio>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: icon-renderer SVG FOLDER SIZE...\n");
        return 2;
    }
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "icon-renderer: %s is no SVG image it can read\n", argv[1]);
        return 1;
    }
    const QString folder = QString::fromLocal8Bit(argv[2]);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "icon-renderer: cannot make %s\n", argv[2]);
        return 1;
    }
    for (int index = 3; index < argc; ++index) {
        bool ok = false;
        const int size = QString::fromLocal8Bit(argv[index]).toInt(&ok);
        if (!ok || size < 1 || size > 1024) {
            std::fprintf(stderr, "icon-renderer: %s is no size from 1 to 1024\n", argv[index]);
            return 2;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        painter.end();
        const QString path = folder + QLatin1Char('/') + QString::number(size) + QStringLiteral(".png");
        if (!image.save(path, "PNG")) {
            std::fprintf(stderr, "icon-renderer: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
