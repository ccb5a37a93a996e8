// The baseline for start-up and memory: the least a Qt program does to show a tray icon.
#include <QApplication>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QSystemTrayIcon icon(app.style()->standardIcon(QStyle::SP_MediaPlay));
    icon.show();
    QTimer::singleShot(0, &app, [] {
        std::fprintf(stderr, "ready\n");
        std::fflush(stderr);
    });
    return app.exec();
}
