// Quoting of the autostart entry, so that no folder name can change what the desktop runs.
#include "platform/linux/desktopentry.h"

#include <QtTest>

// Checks the text DesktopEntry::autostartEntry() produces for awkward paths, both as an exact
// Exec= line and as a count of lines. The input is pure text and the output is compared in memory,
// so nothing is installed or run.
class DesktopEntryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void execLine_data();
    void execLine();
    void valuesCannotStartANewKey();
};

// Two layers of escaping meet here: one inside the quoted argument, one for string values in the
// file. The expected values are C++ literals, so each backslash in the file is written twice.
void DesktopEntryTest::execLine_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("exec"); // the Exec= value as it stands in the file

    QTest::newRow("plain path") << "/opt/caddelow/CaddelowNotifier"
                                << "\"/opt/caddelow/CaddelowNotifier\"";
    QTest::newRow("blanks") << "/home/a b/Caddelow Notifier"
                            << "\"/home/a b/Caddelow Notifier\"";
    // The argument needs \" and the file doubles that backslash, so \\" stands in the file.
    QTest::newRow("double quote") << "/x/\"q\"/n"
                                  << "\"/x/\\\\\"q\\\\\"/n\"";
    QTest::newRow("dollar and backquote") << "/x/$HOME/`id`"
                                          << "\"/x/\\\\$HOME/\\\\`id\\\\`\"";
    // One backslash becomes two for the argument and four in the file.
    QTest::newRow("backslash needs four") << "/x/a\\b"
                                          << "\"/x/a\\\\\\\\b\"";
    QTest::newRow("percent is not a field code") << "/x/100%u"
                                                 << "\"/x/100%%u\"";
    QTest::newRow("semicolon and ampersand stay inside quotes") << "/x/a;b&c"
                                                                << "\"/x/a;b&c\"";
}

void DesktopEntryTest::execLine()
{
    QFETCH(QString, executable);
    QFETCH(QString, exec);
    const QString entry = QString::fromUtf8(
        DesktopEntry::autostartEntry("Caddelow Notifier", "comment", executable, "/w"));
    // Compares whole lines, so anything extra before or after the value fails.
    const QStringList lines = entry.split('\n');
    QVERIFY(lines.contains("Exec=" + exec));
}

void DesktopEntryTest::valuesCannotStartANewKey()
{
    const QByteArray entry = DesktopEntry::autostartEntry(
        "Caddelow Notifier", "comment", "/x/evil\nExec=rm -rf ~", "/w\nHidden=true\r");
    const QList<QByteArray> lines = entry.split('\n');
    QCOMPARE(lines.size(), 7); // six keys and the final line end
    for (const QByteArray &line : lines) {
        QVERIFY2(!line.startsWith("Exec=rm") && !line.startsWith("Hidden"), line.constData());
    }
    // The line break and the carriage return have to survive as the two-character texts \n and \r,
    // within the Path= line.
    QVERIFY(entry.contains("Path=/w\\nHidden=true\\r\n"));
}

QTEST_APPLESS_MAIN(DesktopEntryTest)
#include "tst_desktopentry.moc"
