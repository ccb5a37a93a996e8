// The baseline for start-up and memory: the least a Qt program does to show a tray icon. Given a
// file's path, it also reads and parses that file once (the least a heartbeat must hold).
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QSystemTrayIcon icon(app.style()->standardIcon(QStyle::SP_MediaPlay));
    icon.show();
    if (argc > 1) {
        QFile file(QString::fromLocal8Bit(argv[1]));
        if (file.open(QIODevice::ReadOnly)) {
            const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
            std::fprintf(stderr, "parsed %d entries\n", int(document.array().size()));
        }
    }
    QTimer::singleShot(0, &app, [] {
        std::fprintf(stderr, "ready\n");
        std::fflush(stderr);
    });
    return app.exec();
}
