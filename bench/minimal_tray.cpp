// The baseline for start-up and memory: the least a Qt program does to show a tray icon. Given a
// file's path, it also reads and parses that file once (the least a heartbeat must hold). Built
// as minimal_tray_listening, it also listens on a local socket as the notifier's command server
// does: what Qt's local server costs at idle, apart from the notifier's own work.
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

#ifdef MINIMAL_TRAY_LISTENS
#include <QLocalServer>
#endif

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QSystemTrayIcon icon(app.style()->standardIcon(QStyle::SP_MediaPlay));
    icon.show();
#ifdef MINIMAL_TRAY_LISTENS
    QLocalServer server;
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server.listen(QStringLiteral("CaddelowBenchBareServer")))
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.errorString()));
#endif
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
