// Reading the shared tile file leniently and merging the notifier's members back into it.
#include "heartbeat.h"
#include "jsonmanager.h"
#include "platform/filereplacement.h"
#include "platform/platform.h"
#include "storehelpers.h"
#include "tilejson.h"

#include <QJsonDocument>
#include <QProcess>
#include <QSaveFile>
#include <QtTest>

#include <chrono>
#include <memory>
#include <thread>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

// Qt Test keeps the cells of a data table as QVariant values, so the types used in columns must be
// known to the meta-type system. merge_data() has a column of QList<TileData> and
// failedStepNeverReplacesTheFile_data() has one of Step.
Q_DECLARE_METATYPE(TileData)
Q_DECLARE_METATYPE(FileReplacement::Step)

using namespace StoreTest;

namespace {

// CADDELOW_FIXTURES has to be a string literal set by the build, because it is joined to "/" at
// compile time inside QStringLiteral. The name may contain a subfolder, as in
// "load/truncated.json".
QString fixture(const QString &name)
{
    return QStringLiteral(CADDELOW_FIXTURES "/") + name;
}

/// The value of one field by its name, for table-driven checks.
QVariant field(const TileData &t, const QString &name)
{
    // notifStatus goes in as an int, since the table rows hold int(Active), int(Ready) and
    // int(Inactive). Were the enum stored itself, the variant's type would differ from the
    // expected one. A new TileData member needs a line here before readingRules_data() can name
    // it.
    const QHash<QString, QVariant> fields{
        {"id", t.id},
        {"title", t.title},
        {"customTitle", t.customTitle},
        {"tmdbId", t.tmdbId},
        {"mediaType", t.mediaType},
        {"tmdbUrl", t.tmdbUrl},
        {"statusLabel", t.statusLabel},
        {"rawDateText", t.rawDateText},
        {"dateDisplay", t.dateDisplay},
        {"customDateStr", t.customDateStr},
        {"targetDate", t.targetDate},
        {"customDate", t.customDate},
        {"airTime", t.airTime},
        {"customAirTime", t.customAirTime},
        {"imagePath", t.imagePath},
        {"notified", t.notified},
        {"notifStatus", int(t.notifStatus)},
        {"noDateOverride", t.noDateOverride},
        {"isLooped", t.isLooped},
        {"loopInterval", t.loopInterval},
        {"loopWeekday", t.loopWeekday},
        {"loopDayOfMonth", t.loopDayOfMonth},
        {"presetType", t.presetType},
        {"pendingLoopNotice", t.pendingLoopNotice},
        {"loopLastOccurrence", t.loopLastOccurrence},
        {"isEstimatedDate", t.isEstimatedDate},
        {"isMonthOnlyDate", t.isMonthOnlyDate},
        {"isYearOnlyDate", t.isYearOnlyDate},
    };
    // A misspelt name in a row stops a debug build here. In a build with assertions off, value()
    // would return an invalid QVariant and the row would fail in its comparison instead.
    Q_ASSERT(fields.contains(name));
    return fields.value(name);
}

} // namespace

// Qt Test calls the private slots by name. A slot ending in _data fills the table of its namesake
// and runs once, before init(); then init(), the test and cleanup() run for each row. A row
// therefore starts without a tile file, and a _data slot can read fixtures but cannot prepare the
// file at path().
class TileStoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void readingRules_data();
    void readingRules();
    void fastReadersAgreeWithQt();
    void loading_data();
    void loading();
    void loadingHostileInput_data();
    void loadingHostileInput();
    void loadingCreatesNothing();
    void dataFilePath_data();
    void dataFilePath();

    void merge_data();
    void merge();
    void textMembersNeverWrittenAsNull();
    void unusableFileIsLeftAlone_data();
    void unusableFileIsLeftAlone();
    void dataPathThatIsAFolder();
    void folderThatIsAFile();
    void keepsPermissions();
    void symlinkStaysALink();
    void managerEditsSurviveTheWriteBack_data();
    void managerEditsSurviveTheWriteBack();
    void duplicateIdsPairByPosition_data();
    void duplicateIdsPairByPosition();
    void extraDuplicateEntryIsLeftAsItIs();
    void changedNumberOfTwinsLeavesTheManagersEntries_data();
    void changedNumberOfTwinsLeavesTheManagersEntries();
    void fileDeletedByTheManagerIsNotCreatedAgain_data();
    void fileDeletedByTheManagerIsNotCreatedAgain();
    void managerWriteDuringSaveIsMergedAgain();
    void managerThatNeverStopsWritingWins();
    void replaceRefusedWhileAnotherProgramHoldsTheFile_data();
    void replaceRefusedWhileAnotherProgramHoldsTheFile();
    void replacementIsWrittenOut_data();
    void replacementIsWrittenOut();
    void failedStepNeverReplacesTheFile_data();
    void failedStepNeverReplacesTheFile();
    void leftoverWriteFilesAreRemoved();
    void leftoverBesideALinksTargetIsRemoved();

private:
    QString path() const { return JsonManager::instance().dataFilePath(); }
    /// Loads the tile file and runs the heartbeat of noon, 2026-12-14, over it; the titles of
    /// the tiles it announced go to `announced`.
    static HeartbeatOutcome noonHeartbeat(TileSnapshot &snapshot, QStringList *announced = nullptr)
    {
        // One snapshot carries both sides of the later merge: the entries as they were loaded, and
        // the tiles that processDueTiles() changes in place. A test that lets the manager write
        // has to do so after this call, or the edit would already be part of the base.
        snapshot = JsonManager::instance().loadSnapshot();
        return processDueTiles(snapshot.tiles, QDateTime(QDate(2026, 12, 14), QTime(12, 0)),
                               [announced](int, const TileData &t) {
                                   if (announced)
                                       *announced << t.title;
                               });
    }
    // APPDATA as it stood before the row. dataFilePath() overwrites or unsets the variable, and
    // cleanup() puts this value back.
    QByteArray m_appData;
};

// The Caddelow folder under APPDATA is deleted before and after each row, so a run needs APPDATA
// to point at a scratch folder. Starting without the folder is also what loadingCreatesNothing()
// checks first.
void TileStoreTest::init()
{
    m_appData = qgetenv("APPDATA");
    QDir(QString::fromLocal8Bit(m_appData) + "/Caddelow").removeRecursively();
}

void TileStoreTest::cleanup()
{
    // Clearing the hooks here covers a test that ended early, as a failed QVERIFY or QCOMPARE
    // returns from the test function at once. The hooks capture that function's locals by
    // reference and would otherwise be called in the next row with dangling references.
    JsonManager::setBeforeCommitHookForTesting({});
    FileReplacement::setStepObserverForTesting({});
    // This has to come before path() is used below, because the data path is derived from APPDATA.
    // After a dataFilePath() row, path() would otherwise still name the place that row had set.
    qputenv("APPDATA", m_appData);
    QFile::remove(path());
    QDir(QString::fromLocal8Bit(m_appData) + "/Caddelow").removeRecursively();
}

void TileStoreTest::readingRules_data()
{
    QTest::addColumn<QByteArray>("members"); // JSON members added to {"id": "t"}
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("expected");

    const QString text = QStringLiteral("title");
    // Text members accept a JSON string and nothing else; absent, null, number and object all read
    // as empty. QString counts a null and an empty text as equal, so these rows do not tell the
    // two apart. textMembersNeverWrittenAsNull() covers the difference where it matters, in the
    // written file.
    QTest::newRow("text: present") << QByteArray(R"("title": "Dune")") << text << QVariant("Dune");
    QTest::newRow("text: absent") << QByteArray() << text << QVariant(QString());
    QTest::newRow("text: null") << QByteArray(R"("title": null)") << text << QVariant(QString());
    QTest::newRow("text: number") << QByteArray(R"("title": 5)") << text << QVariant(QString());
    QTest::newRow("text: object") << QByteArray(R"("mediaType": {"a": 1})") << "mediaType"
                                  << QVariant(QString());
    // The bytes are spelled out as UTF-8, and the last character takes four bytes, so it becomes a
    // surrogate pair in a QString. A \x escape swallows all the hex digits that follow it: the "l"
    // after \xa9 ends the escape, while a letter from a to f there would become part of the
    // number.
    QTest::newRow("text: unicode kept")
        << QByteArray("\"customTitle\": \"Am\xc3\xa9lie \xe2\x80\xa2 \xf0\x9f\x8e\xac\"")
        << "customTitle"
        << QVariant(QString::fromUtf8("Am\xc3\xa9lie \xe2\x80\xa2 \xf0\x9f\x8e\xac"));

    // An integer member is taken when the JSON number is whole and fits an int; otherwise the
    // member keeps its default, which is 0 for tmdbId. So 12.0 gives 12, while 12.5, "603" and
    // true give 0.
    QTest::newRow("tmdbId: whole") << QByteArray(R"("tmdbId": 603)") << "tmdbId" << QVariant(603);
    QTest::newRow("tmdbId: 12.0 is whole")
        << QByteArray(R"("tmdbId": 12.0)") << "tmdbId" << QVariant(12);
    QTest::newRow("tmdbId: fraction") << QByteArray(R"("tmdbId": 12.5)") << "tmdbId" << QVariant(0);
    QTest::newRow("tmdbId: string of digits")
        << QByteArray(R"("tmdbId": "603")") << "tmdbId" << QVariant(0);
    // These rows sit on the edges of int: 2147483647 is kept and 2147483648, one more, falls back
    // to 0. A reader that converted the double without a range check first would have undefined
    // behaviour for the values outside.
    QTest::newRow("tmdbId: int max")
        << QByteArray(R"("tmdbId": 2147483647)") << "tmdbId" << QVariant(2147483647);
    QTest::newRow("tmdbId: above int max")
        << QByteArray(R"("tmdbId": 2147483648)") << "tmdbId" << QVariant(0);
    // The LL suffix matters because 2147483648 alone does not fit an int, and the minus sign is
    // applied after the literal is read.
    QTest::newRow("tmdbId: int min")
        << QByteArray(R"("tmdbId": -2147483648)") << "tmdbId" << QVariant(int(-2147483648LL));
    QTest::newRow("tmdbId: huge") << QByteArray(R"("tmdbId": 1e300)") << "tmdbId" << QVariant(0);
    QTest::newRow("tmdbId: bool") << QByteArray(R"("tmdbId": true)") << "tmdbId" << QVariant(0);
    // The default for loopWeekday and loopDayOfMonth is 1, not 0, and null is treated like an
    // absent member.
    QTest::newRow("loopWeekday: null")
        << QByteArray(R"("loopWeekday": null)") << "loopWeekday" << QVariant(1);
    QTest::newRow("loopWeekday: absent") << QByteArray() << "loopWeekday" << QVariant(1);
    // The reader checks the form of a number, not its meaning: 42 is no weekday and -4 no day of a
    // month, yet both come through. Code that uses these members has to cope with such values
    // itself.
    QTest::newRow("loopWeekday: out of range kept")
        << QByteArray(R"("loopWeekday": 42)") << "loopWeekday" << QVariant(42);
    QTest::newRow("loopDayOfMonth: fraction")
        << QByteArray(R"("loopDayOfMonth": 3.5)") << "loopDayOfMonth" << QVariant(1);
    QTest::newRow("loopDayOfMonth: negative kept")
        << QByteArray(R"("loopDayOfMonth": -4)") << "loopDayOfMonth" << QVariant(-4);

    // Two labels are replaced while reading: "Ended" and "Returning Series" both become "Last
    // Episode". The match is exact, so "ended" and "Ended " with a trailing blank stay as they
    // are.
    QTest::newRow("statusLabel: Ended")
        << QByteArray(R"("statusLabel": "Ended")") << "statusLabel" << QVariant("Last Episode");
    QTest::newRow("statusLabel: Returning Series")
        << QByteArray(R"("statusLabel": "Returning Series")") << "statusLabel"
        << QVariant("Last Episode");
    QTest::newRow("statusLabel: ended in lower case")
        << QByteArray(R"("statusLabel": "ended")") << "statusLabel" << QVariant("ended");
    QTest::newRow("statusLabel: Ended with a blank")
        << QByteArray(R"("statusLabel": "Ended ")") << "statusLabel" << QVariant("Ended ");

    // Dates are read in the form yyyy-MM-dd, and anything else gives a null QDate. 2024 is a leap
    // year, so its 29 February is accepted; the same day in 2023 is refused rather than moved to 1
    // March.
    QTest::newRow("targetDate: ISO") << QByteArray(R"("targetDate": "2024-02-29")") << "targetDate"
                                     << QVariant(QDate(2024, 2, 29));
    QTest::newRow("targetDate: empty")
        << QByteArray(R"("targetDate": "")") << "targetDate" << QVariant(QDate());
    QTest::newRow("targetDate: other form")
        << QByteArray(R"("targetDate": "29.02.2024")") << "targetDate" << QVariant(QDate());
    QTest::newRow("targetDate: no such day")
        << QByteArray(R"("targetDate": "2023-02-29")") << "targetDate" << QVariant(QDate());
    QTest::newRow("targetDate: month 13")
        << QByteArray(R"("targetDate": "2023-13-01")") << "targetDate" << QVariant(QDate());
    QTest::newRow("customDate: number")
        << QByteArray(R"("customDate": 20240229)") << "customDate" << QVariant(QDate());
    QTest::newRow("loopLastOccurrence: ISO")
        << QByteArray(R"("loopLastOccurrence": "2026-01-31")") << "loopLastOccurrence"
        << QVariant(QDate(2026, 1, 31));

    // Times need two digits for the hour and two for the minute, nothing more. "7:05" and
    // "07:05:00" are understandable but still read as a null QTime, and so does "24:00", which is
    // past the last valid time, 23:59.
    QTest::newRow("airTime: HH:mm")
        << QByteArray(R"("airTime": "07:05")") << "airTime" << QVariant(QTime(7, 5));
    QTest::newRow("airTime: empty")
        << QByteArray(R"("airTime": "")") << "airTime" << QVariant(QTime());
    QTest::newRow("airTime: one digit hour")
        << QByteArray(R"("airTime": "7:05")") << "airTime" << QVariant(QTime());
    QTest::newRow("airTime: with seconds")
        << QByteArray(R"("airTime": "07:05:00")") << "airTime" << QVariant(QTime());
    QTest::newRow("airTime: 24:00")
        << QByteArray(R"("airTime": "24:00")") << "airTime" << QVariant(QTime());

    // customAirMins counts minutes from midnight and ends up in customAirTime. 90 gives 01:30 and
    // 1439 gives 23 * 60 + 59, that is 23:59; 1440 and -1 lie outside the day and give a null
    // time. 0 is midnight, a valid time that must not be mistaken for "no time".
    const QString air = QStringLiteral("customAirTime");
    QTest::newRow("customAirMins: 0")
        << QByteArray(R"("customAirMins": 0)") << air << QVariant(QTime(0, 0));
    QTest::newRow("customAirMins: 1439")
        << QByteArray(R"("customAirMins": 1439)") << air << QVariant(QTime(23, 59));
    QTest::newRow("customAirMins: 1440")
        << QByteArray(R"("customAirMins": 1440)") << air << QVariant(QTime());
    QTest::newRow("customAirMins: -1")
        << QByteArray(R"("customAirMins": -1)") << air << QVariant(QTime());
    QTest::newRow("customAirMins: 90.5")
        << QByteArray(R"("customAirMins": 90.5)") << air << QVariant(QTime());
    QTest::newRow("customAirMins: string 90")
        << QByteArray(R"("customAirMins": "90")") << air << QVariant(QTime());
    QTest::newRow("customAirMins: 90")
        << QByteArray(R"("customAirMins": 90)") << air << QVariant(QTime(1, 30));

    // Flags are true for the JSON value true alone. The number 1 and the text "true" read as
    // false, with no conversion between types.
    QTest::newRow("bool: true") << QByteArray(R"("isLooped": true)") << "isLooped"
                                << QVariant(true);
    QTest::newRow("bool: 1 is not true")
        << QByteArray(R"("isLooped": 1)") << "isLooped" << QVariant(false);
    QTest::newRow("bool: string true")
        << QByteArray(R"("isEstimatedDate": "true")") << "isEstimatedDate" << QVariant(false);
    QTest::newRow("bool: pendingLoopNotice")
        << QByteArray(R"("pendingLoopNotice": true)") << "pendingLoopNotice" << QVariant(true);

    // notifStatus depends on two members. "Ready" and "Inactive" are taken as written, but
    // "Active" together with notified true becomes Inactive. When the status is absent, is no
    // string or is spelt differently, notified decides: true gives Inactive, otherwise Active.
    // That is why "inactive" in lower case with notified false reads as Active.
    const QString st = QStringLiteral("notifStatus");
    QTest::newRow("status: Active with notified")
        << QByteArray(R"("notifStatus": "Active", "notified": true)") << st
        << QVariant(int(Inactive));
    QTest::newRow("status: Ready with notified")
        << QByteArray(R"("notifStatus": "Ready", "notified": true)") << st << QVariant(int(Ready));
    QTest::newRow("status: inactive in lower case")
        << QByteArray(R"("notifStatus": "inactive", "notified": false)") << st
        << QVariant(int(Active));
    QTest::newRow("status: Inactive")
        << QByteArray(R"("notifStatus": "Inactive")") << st << QVariant(int(Inactive));
    QTest::newRow("status: absent, notified")
        << QByteArray(R"("notified": true)") << st << QVariant(int(Inactive));
    QTest::newRow("status: number, not notified")
        << QByteArray(R"("notifStatus": 2)") << st << QVariant(int(Active));
    QTest::newRow("status: absent") << QByteArray() << st << QVariant(int(Active));
}

void TileStoreTest::readingRules()
{
    QFETCH(QByteArray, members);
    QFETCH(QString, field);
    QFETCH(QVariant, expected);
    // The members are pasted in as raw JSON text instead of being built from a QJsonObject, so
    // that forms such as 12.0 and 1e300 reach the parser as written. An empty cell gives {"id":
    // "t"}, the case of an absent member.
    const QByteArray json =
        "{\"id\": \"t\"" + (members.isEmpty() ? QByteArray() : ", " + members) + "}";
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // A typing error in a row would yield an empty object, and the rows that expect a default
    // could then pass for the wrong reason. Checking the parse error first rules that out.
    QCOMPARE(error.error, QJsonParseError::NoError);
    const TileData t = TileJson::tileFromEntry(doc.object());
    QCOMPARE(t.id, QStringLiteral("t"));
    // The :: is needed because QFETCH has declared a local variable named field, which hides the
    // function.
    QCOMPARE(::field(t, field), expected);
}

void TileStoreTest::fastReadersAgreeWithQt()
{
    // Times and dates are read with shortcuts; they must give exactly what Qt's parsers give.
    QStringList times{"",      "7:05",  "07:5",  "07:05:00",   " 07:05",          "07:05 ",
                      "07-05", "+7:05", "0x:05", "07:0\u0665", "\u0660\u0667:05", "07.05",
                      "-1:05"};
    // This gives 100 * 100 = 10,000 strings from "00:00" to "99:99", of which 24 * 60 = 1,440 are
    // valid times. The hand-written list above adds wrong lengths, signs, other separators, and
    // Arabic digits, which count as digits in Unicode but are not '0' to '9'.
    for (int h = 0; h < 100; ++h) {
        for (int m = 0; m < 100; ++m)
            times << QString("%1:%2").arg(h, 2, 10, QChar('0')).arg(m, 2, 10, QChar('0'));
    }
    for (const QString &t : times)
        QVERIFY2(TileJson::timeFromHourMinute(t) == QTime::fromString(t, "HH:mm"), qPrintable(t));

    // These strings go wrong in ways the loop below does not produce: missing zeros, a trailing
    // time, blanks, a sign, other separators, and the first and last dates of the four-digit
    // range. What each should give is not written down; Qt's own parser decides.
    QStringList dates{"",           "2024-2-29",  "2024-02-29T10:00", "2024-02-29 ", " 2024-02-29",
                      "+024-02-29", "2024/02/29", "20240229",         "2024-02-2x",  "0000-01-01",
                      "0001-01-01", "9999-12-31", "2024-00-10",       "2024-13-01",  "2024-12-32"};
    // The years include 1900 and 2100, divisible by four yet not leap years, beside 2000 and 2024,
    // which are. With months 0 to 13 and days 0 to 32 this makes 9 * 14 * 33 = 4,158 strings, so
    // the last day of each month is tested together with the day after it.
    for (int year : {1, 99, 1582, 1900, 2000, 2023, 2024, 2100, 9999}) {
        for (int month = 0; month <= 13; ++month) {
            for (int day = 0; day <= 32; ++day)
                dates << QString("%1-%2-%3")
                             .arg(year, 4, 10, QChar('0'))
                             .arg(month, 2, 10, QChar('0'))
                             .arg(day, 2, 10, QChar('0'));
        }
    }
    for (const QString &d : dates) {
        // The date reader is reached through tileFromEntry(), whereas the time reader is called
        // directly. The entry needs some id along with the date, as an entry in the file would
        // have.
        const TileData t = TileJson::tileFromEntry(QJsonObject{{"id", "x"}, {"targetDate", d}});
        QVERIFY2(t.targetDate == QDate::fromString(d, Qt::ISODate), qPrintable(d));
    }
}

void TileStoreTest::loading_data()
{
    QTest::addColumn<QString>("file"); // fixture under load/, or empty for no file
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QStringList>("titles");

    // The rows fall into two groups. When the file as a whole cannot be used, the list is empty;
    // when single entries cannot be used, they are dropped and the rest keep their order. Two
    // entries with one id both stay, which the pairing by position in the merge relies on.
    QTest::newRow("no file") << QString() << QStringList() << QStringList();
    QTest::newRow("empty array") << "empty-array.json" << QStringList() << QStringList();
    QTest::newRow("only whitespace") << "whitespace.json" << QStringList() << QStringList();
    QTest::newRow("array wrapped in an object")
        << "wrapped-in-object.json" << QStringList() << QStringList();
    QTest::newRow("a scalar") << "scalar.json" << QStringList() << QStringList();
    QTest::newRow("truncated") << "truncated.json" << QStringList() << QStringList();
    QTest::newRow("no objects") << "no-objects.json" << QStringList() << QStringList();
    QTest::newRow("entry without id skipped")
        << "skips-entry-without-id.json" << QStringList{"a", "c"} << QStringList{"First", "Third"};
    QTest::newRow("duplicate ids kept in order")
        << "duplicate-ids.json" << QStringList{"same", "same"} << QStringList{"One", "Two"};
    QTest::newRow("ids that are not usable text")
        << "unusable-ids.json" << QStringList{"kept"} << QStringList{QString()};
}

void TileStoreTest::loading()
{
    QFETCH(QString, file);
    QFETCH(QStringList, ids);
    QFETCH(QStringList, titles);
    // For the row without a file nothing is written, and init() has just removed the folder, so
    // loadTiles() meets a path that does not exist.
    if (!file.isEmpty())
        writeBytes(path(), readBytes(fixture("load/" + file)));

    const QList<TileData> tiles = JsonManager::instance().loadTiles();
    QStringList gotIds, gotTitles;
    for (const TileData &t : tiles) {
        gotIds << t.id;
        gotTitles << t.title;
    }
    QCOMPARE(gotIds, ids);
    QCOMPARE(gotTitles, titles);
}

void TileStoreTest::loadingHostileInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("ids");

    // The JSON parser refuses a document with bytes that are not UTF-8: no tiles at all.
    QTest::newRow("invalid UTF-8 in a string")
        << QByteArray("[{\"id\": \"a\", \"title\": \"bad \xff\xfe bytes\"}]") << QStringList();
    QTest::newRow("invalid UTF-8 in an id")
        << QByteArray("[{\"id\": \"\xc3\x28\"}, {\"id\": \"b\"}]") << QStringList();
    // A leading byte-order mark is the one oddity here that does not cost the tiles: the array
    // after it is read as usual.
    QTest::newRow("byte-order mark")
        << QByteArray("\xef\xbb\xbf[{\"id\": \"a\"}]") << QStringList{"a"};
    // 1e999 cannot be held in a double, so the parser refuses the document and the tile is lost
    // along with the number. Compare 1e300 in readingRules_data(), which parses and only makes
    // tmdbId fall back to 0.
    QTest::newRow("number beyond a double")
        << QByteArray(R"([{"id": "a", "tmdbId": 1e999}])") << QStringList();
    // The length is given because QByteArray would otherwise stop at the first NUL. The text has
    // 13 bytes, the three escapes make 16, and the terminating NUL of the literal is the 17th, so
    // four NUL bytes follow the array.
    QTest::newRow("NUL bytes") << QByteArray("[{\"id\": \"a\"}]\0\0\0", 17) << QStringList();
    // The parser limits how deeply values may nest. 5000 levels make it refuse the document, while
    // the 100 levels of the next row pass. The nested member is one that no tile uses, so the two
    // rows differ in nothing but the depth.
    QByteArray deep =
        "[{\"id\": \"a\", \"deep\": " + QByteArray(5000, '[') + QByteArray(5000, ']') + "}]";
    QTest::newRow("deeply nested value") << deep << QStringList();
    QByteArray moderatelyDeep =
        "[{\"id\": \"a\", \"deep\": " + QByteArray(100, '[') + QByteArray(100, ']') + "}]";
    QTest::newRow("nested value the parser accepts") << moderatelyDeep << QStringList{"a"};
    QTest::newRow("random binary") << QByteArray::fromHex("00ff10207b5b22696422") << QStringList();
}

void TileStoreTest::loadingHostileInput()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, ids);
    writeBytes(path(), bytes);
    QStringList got;
    for (const TileData &t : JsonManager::instance().loadTiles())
        got << t.id;
    QCOMPARE(got, ids);
}

void TileStoreTest::loadingCreatesNothing()
{
    const QString folder = QFileInfo(path()).path();
    // This confirms the starting point; without it, the check after loading could not show that
    // loadTiles() left the disk alone.
    QVERIFY(!QFileInfo::exists(folder));
    QVERIFY(JsonManager::instance().loadTiles().isEmpty());
    QVERIFY(!QFileInfo::exists(folder));

    // A file of several MiB loads whole.
    QJsonArray entries;
    for (int i = 0; i < 20000; ++i)
        entries.append(QJsonObject{{"id", QString::number(i)},
                                   {"title", QString(100, QChar('x'))},
                                   {"targetDate", "2027-01-01"}});
    // toJson() with its default indented layout matters for the size. 3 MiB is 3,145,728 bytes,
    // about 157 for each of the 20,000 entries; compact text comes to about 152 bytes an entry and
    // would miss the mark checked below.
    const QByteArray big = QJsonDocument(entries).toJson();
    QVERIFY(big.size() > 3 * 1024 * 1024);
    writeBytes(path(), big);
    QCOMPARE(JsonManager::instance().loadTiles().size(), 20000);
}

void TileStoreTest::dataFilePath_data()
{
    QTest::addColumn<QByteArray>("appData");
    QTest::addColumn<QString>("expected");
    // The expected double slash shows that the path is plain text joined together: "/some/where/"
    // plus "/Caddelow/tiles.json", with no tidying of separators.
    QTest::newRow("APPDATA as it stands")
        << QByteArray("/some/where/") << "/some/where//Caddelow/tiles.json";
#ifdef Q_OS_WIN
    // Windows takes APPDATA as it stands, even when there is nothing in it.
    QTest::newRow("APPDATA empty: as it stands") << QByteArray("") << "/Caddelow/tiles.json";
    QTest::newRow("APPDATA unset: the empty text") << QByteArray() << "/Caddelow/tiles.json";
#else
    // The expected path is put together from XDG_DATA_HOME as it stands in the environment, so the
    // run has to set that variable for these two rows to mean something.
    const QString xdgData = qEnvironmentVariable("XDG_DATA_HOME");
    QTest::newRow("APPDATA empty: the XDG data folder")
        << QByteArray("") << xdgData + "/Caddelow/tiles.json";
    QTest::newRow("APPDATA unset: the XDG data folder")
        << QByteArray() << xdgData + "/Caddelow/tiles.json";
#endif
}

void TileStoreTest::dataFilePath()
{
    QFETCH(QByteArray, appData);
    QFETCH(QString, expected);
    // QByteArray() is null while QByteArray("") is empty but not null. That difference alone tells
    // the "unset" rows from the "empty" ones, so isEmpty() would not do here. cleanup() restores
    // the variable afterwards.
    if (appData.isNull())
        qunsetenv("APPDATA");
    else
        qputenv("APPDATA", appData);
    QCOMPARE(JsonManager::instance().dataFilePath(), expected);
}

void TileStoreTest::merge_data()
{
    QTest::addColumn<QString>("input"); // fixture under merge/, or empty for no file
    QTest::addColumn<QList<TileData>>("tiles");
    QTest::addColumn<QStringList>("advanced");
    QTest::addColumn<QString>("expected"); // fixture under merge/, compared byte for byte

    // As the heartbeat would: the list loaded from the same file, then changed.
    QFile managerFile(fixture("merge/manager.json"));
    QVERIFY(managerFile.open(QIODevice::ReadOnly));
    const QList<TileData> loaded =
        TileJson::tilesFromArray(QJsonDocument::fromJson(managerFile.readAll()).array());
    // The fixture has eight elements, as symlinkStaysALink() counts, but only four of them become
    // tiles. The indexes used below (0 for "retire", 2 for "untouched", 3 for the second "loop")
    // refer to this shorter list, not to places in the file.
    QCOMPARE(loaded.size(), 4); // retire, loop, untouched, loop

    // An unchanged list still alters the file's text: entries that match a tile get the notifier's
    // members in their normal form. The expected file pins that down, together with what stays as
    // it was.
    QTest::newRow("nothing changed: owned members normalised, the rest kept")
        << "manager.json" << loaded << QStringList() << "unchanged.expected.json";

    QList<TileData> heartbeat = loaded;
    heartbeat[0].notifStatus = Inactive;
    // This is a reference into the list, so all the changes through it must be made before
    // removeAt() and append() below. Those move or reallocate the elements and would leave it
    // pointing at another tile or at freed memory.
    TileData &advanced = heartbeat[3];
    advanced.loopLastOccurrence = QDate(2026, 12, 15);
    advanced.targetDate = QDate(2026, 12, 16);
    advanced.customDate = QDate();
    advanced.dateDisplay = "December 16, 2026";
    advanced.customDateStr = QString();
    advanced.notified = false;
    advanced.notifStatus = Active;
    // What remains is "retire", "loop", "loop". The advanced tile moves from index 3 to 2 but is
    // still the second "loop", so it still pairs with the second "loop" entry of the file.
    heartbeat.removeAt(2); // the manager added "untouched" after the notifier's load
    TileData fresh = tile("fresh");
    fresh.title = "Brand New";
    fresh.tmdbId = 7;
    fresh.targetDate = QDate(2027, 3, 1);
    fresh.airTime = QTime(7, 5);
    fresh.customAirTime = QTime(23, 59);
    fresh.isLooped = true; // not written: a new entry carries only the listed members
    fresh.pendingLoopNotice = true;
    heartbeat.append(fresh);
    // The advanced ids include "nowhere", which no tile and no entry bears. Such an id must change
    // nothing.
    QTest::newRow("retired, advanced (each duplicate its own tile), unknown kept, new appended")
        << "manager.json" << heartbeat << QStringList{"loop", "nowhere"}
        << "heartbeat.expected.json";

    // Four tiles go in and three entries are expected, as the tile with the empty id is left out.
    // Both "y" tiles are written although "y" is listed as advanced, and each keeps its own
    // values. The midnight set on the first tile checks that 00:00 is not written as a missing
    // time.
    QList<TileData> noFile{tile("x"), tile("y"), tile(""), tile("y")};
    noFile[0].customAirTime = QTime(0, 0);
    noFile[1].notifStatus = Ready;
    noFile[1].targetDate = QDate(2027, 1, 2);
    noFile[1].loopLastOccurrence = QDate(2026, 1, 2);
    noFile[3].notifStatus = Inactive;
    QTest::newRow("no file: new entries in list order, duplicates twice, empty id never")
        << QString() << noFile << QStringList{"y"} << "no-file.expected.json";

    QList<TileData> nearMisses{tile("case"), tile("trail")};
    nearMisses[0].notifStatus = Inactive;
    nearMisses[1].notifStatus = Inactive;
    QTest::newRow("ids differing by case or a trailing blank never match")
        << "near-miss-ids.json" << nearMisses << QStringList() << "near-miss-ids.expected.json";
}

void TileStoreTest::merge()
{
    QFETCH(QString, input);
    QFETCH(QList<TileData>, tiles);
    QFETCH(QStringList, advanced);
    QFETCH(QString, expected);
    if (!input.isEmpty())
        writeBytes(path(), readBytes(fixture("merge/" + input)));

    // The column holds a list, whereas the save functions take a set of ids; the order of the ids
    // plays no part.
    const QSet<QString> advancedIds(advanced.begin(), advanced.end());
    const QByteArray wanted = readBytes(fixture("merge/" + expected));
    const QByteArray original = readBytes(path());

    // Without a base, and with the file it was loaded from as the base (what the heartbeat
    // hands over): when nobody else writes meanwhile, both give the same bytes.
    for (const bool withBase : {false, true}) {
        if (!input.isEmpty())
            writeBytes(path(), original);
        else
            QFile::remove(path());
        // The last member tells whether there was a file when the snapshot was loaded. It is false
        // for the row without input, which allows the save to create the file. In
        // fileDeletedByTheManagerIsNotCreatedAgain() there was one at loading, and a missing file
        // then counts as deleted.
        TileSnapshot snapshot{tiles, QJsonDocument::fromJson(original).array(), !input.isEmpty()};
        QVERIFY(withBase ? JsonManager::instance().saveSnapshot(snapshot, advancedIds)
                         : JsonManager::instance().saveTiles(tiles, advancedIds));
        const QByteArray written = readBytes(path());
        if (wanted.isEmpty()) {
            // A new case: leave what was written for review instead of comparing with nothing.
            writeBytes(QDir::temp().filePath(expected), written);
            QFAIL(qPrintable("no expected file; wrote the result to " +
                             QDir::temp().filePath(expected)));
        }
        // The content is compared before the bytes. If this line passes and the next one fails,
        // the data is right and the difference lies in the layout of the text.
        QCOMPARE(QJsonDocument::fromJson(written), QJsonDocument::fromJson(wanted));
        QCOMPARE(written, wanted);
    }
}

void TileStoreTest::managerEditsSurviveTheWriteBack_data()
{
    QTest::addColumn<bool>("duringWrite"); // the manager writes inside the write-back itself
    QTest::addColumn<QString>("editId");
    QTest::addColumn<QJsonObject>("edit"); // members the manager sets; empty: it removes the entry
    QTest::addColumn<QStringList>("ids");  // ids of the written file, in order
    QTest::addColumn<QString>("checkId");
    QTest::addColumn<QJsonObject>("expected"); // members the checked entry must hold
    QTest::addColumn<QStringList>("absent");   // members it must not hold

    // The heartbeat at noon on 2026-12-14 retires "due" and moves "loop" on to 2026-12-15; it
    // leaves "later" alone. Meanwhile the manager edits one entry.
    const QStringList all{"due", "later", "loop"};
    // The rows below are added twice, because the edit can arrive at two moments that take
    // different paths: before the save reads the file, or after it has merged and is about to
    // replace it. addRow() formats the name like printf, which keeps the names of both rounds
    // distinct.
    for (const bool during : {false, true}) {
        const char *when = during ? "during the write" : "before the write";
        QTest::addRow("dismissed by the manager stays dismissed, %s", when)
            << during << "later" << QJsonObject{{"notifStatus", "Inactive"}, {"notified", true}}
            << all << "later" << QJsonObject{{"notifStatus", "Inactive"}, {"notified", true}}
            << QStringList();
        QTest::addRow("a hand-over by the manager is kept, %s", when)
            << during << "later" << QJsonObject{{"pendingLoopNotice", true}} << all << "later"
            << QJsonObject{{"pendingLoopNotice", true}, {"notifStatus", "Active"}} << QStringList();
        QTest::addRow("a retired tile the manager deleted stays deleted, %s", when)
            << during << "due" << QJsonObject() << QStringList{"later", "loop"} << "later"
            << QJsonObject{{"title", "Later Film"}} << QStringList();
        QTest::addRow("an advanced tile the manager deleted stays deleted, %s", when)
            << during << "loop" << QJsonObject() << QStringList{"due", "later"} << "due"
            << QJsonObject{{"notifStatus", "Inactive"}} << QStringList();
        // Edits to different members of one entry are combined: the title and the extra member
        // come from the manager, the status from the notifier. The "notified" member in the result
        // shows that the notifier did write to this entry.
        QTest::addRow("the manager's own members beside the notifier's, %s", when)
            << during << "due" << QJsonObject{{"title", "Renamed"}, {"managerNote", "edited"}}
            << all << "due"
            << QJsonObject{{"title", "Renamed"},
                           {"managerNote", "edited"},
                           {"notifStatus", "Inactive"},
                           {"notified", false}}
            << QStringList();
        // When both sides change the same thing, the notifier withdraws from the entry altogether.
        // The absent members show this: a merge would have added "notified" and
        // "pendingLoopNotice", so their absence proves that the entry was not even normalised.
        QTest::addRow("both change the status: the manager's entry as it wrote it, %s", when)
            << during << "due" << QJsonObject{{"notifStatus", "Ready"}} << all << "due"
            << QJsonObject{{"notifStatus", "Ready"}, {"targetDate", "2026-12-14"}}
            << QStringList{"notified", "pendingLoopNotice"};
        // An advance is taken as a whole or not at all. Here the manager's new customDate stands,
        // and the advance to 2026-12-15 is dropped with all its members: targetDate stays
        // 2026-12-10, the display texts stay, and no loopLastOccurrence appears.
        QTest::addRow("the manager moved an advanced tile's date: no advance, %s", when)
            << during << "loop" << QJsonObject{{"customDate", "2026-12-20"}} << all << "loop"
            << QJsonObject{{"customDate", "2026-12-20"},
                           {"targetDate", "2026-12-10"},
                           {"customDateStr", "Dec 14"},
                           {"dateDisplay", "December 14, 2026"},
                           {"notifStatus", "Active"}}
            << QStringList{"loopLastOccurrence", "notified", "pendingLoopNotice"};
        QTest::addRow("the manager marked a tile announced: its entry as it wrote it, %s", when)
            << during << "later" << QJsonObject{{"notified", true}} << all << "later"
            << QJsonObject{{"notified", true}, {"notifStatus", "Active"}}
            << QStringList{"pendingLoopNotice"};
        // The retirement rested on a date that the manager has since replaced. The tile is due
        // again on 2027-01-10, so marking it Inactive would silence a notification that is still
        // to come.
        QTest::addRow("a due one-shot moved on by the manager stays armed, %s", when)
            << during << "due" << QJsonObject{{"targetDate", "2027-01-10"}} << all << "due"
            << QJsonObject{{"targetDate", "2027-01-10"}, {"airTime", "08:00"}}
            << QStringList{"notifStatus", "notified", "pendingLoopNotice"};
        // 1200 minutes are 20:00, later than the heartbeat's noon, so the tile is not due after
        // all. The air time counts as part of what decided the retirement, just like the date.
        QTest::addRow("a due one-shot given a later air time stays armed, %s", when)
            << during << "due" << QJsonObject{{"customAirMins", 1200}} << all << "due"
            << QJsonObject{{"customAirMins", 1200}}
            << QStringList{"notifStatus", "notified", "pendingLoopNotice"};
        QTest::addRow("a loop the manager turned off is not advanced, %s", when)
            << during << "loop" << QJsonObject{{"isLooped", false}} << all << "loop"
            << QJsonObject{{"isLooped", false},
                           {"targetDate", "2026-12-10"},
                           {"customDate", "2026-12-14"},
                           {"dateDisplay", "December 14, 2026"}}
            << QStringList{"loopLastOccurrence", "notified", "pendingLoopNotice"};
        QTest::addRow("a loop given another interval is not advanced, %s", when)
            << during << "loop" << QJsonObject{{"loopInterval", "Weekly"}} << all << "loop"
            << QJsonObject{{"loopInterval", "Weekly"}, {"customDate", "2026-12-14"}}
            << QStringList{"loopLastOccurrence", "notified", "pendingLoopNotice"};
        // The entry had no notifStatus member, which reads as Active. Writing "Active" and
        // notified false out in full therefore alters the text but not the value, and the
        // retirement goes through. Changes are judged by the values read, not by comparing JSON.
        QTest::addRow("the same status in other words is no change: retired, %s", when)
            << during << "due" << QJsonObject{{"notifStatus", "Active"}, {"notified", false}} << all
            << "due" << QJsonObject{{"notifStatus", "Inactive"}, {"notified", false}}
            << QStringList();
        // The counterpart of the rows about "loop" above: with the edit in another entry, all the
        // members of the advance arrive together. customDate and customDateStr are cleared to ""
        // rather than removed.
        QTest::addRow("an edit elsewhere leaves the advance whole, %s", when)
            << during << "later" << QJsonObject{{"title", "Renamed"}} << all << "loop"
            << QJsonObject{{"targetDate", "2026-12-15"},
                           {"customDate", ""},
                           {"customDateStr", ""},
                           {"dateDisplay", "December 15, 2026"},
                           {"loopLastOccurrence", "2026-12-14"}}
            << QStringList();
    }
}

void TileStoreTest::managerEditsSurviveTheWriteBack()
{
    QFETCH(bool, duringWrite);
    QFETCH(QString, editId);
    QFETCH(QJsonObject, edit);
    QFETCH(QStringList, ids);
    QFETCH(QString, checkId);
    QFETCH(QJsonObject, expected);
    QFETCH(QStringList, absent);

    writeBytes(path(), readBytes(fixture("merge/threeway.json")));
    TileSnapshot snapshot;
    QStringList announced;
    const HeartbeatOutcome outcome = noonHeartbeat(snapshot, &announced);
    // This makes sure the heartbeat did retire one tile and advance another. If nothing had been
    // due, there would be nothing to write back, and several rows would pass without testing the
    // merge.
    QCOMPARE(announced, (QStringList{"Due Film", "Daily Show"}));

    // Acts as the manager's own read, edit and write of the file. It reads the file as it is at
    // that moment, so the same function serves both before the save and from within it.
    const auto managerWrites = [&] {
        QJsonArray entries = QJsonDocument::fromJson(readBytes(path())).array();
        for (qsizetype i = 0; i < entries.size(); ++i) {
            QJsonObject entry = entries.at(i).toObject();
            if (entry.value("id") != editId)
                continue;
            if (edit.isEmpty()) {
                // Removing an entry shifts those behind it, so the loop ends here instead of going
                // on with an index that no longer fits.
                entries.removeAt(i);
                break;
            }
            for (auto it = edit.begin(); it != edit.end(); ++it)
                entry.insert(it.key(), it.value());
            entries.replace(i, entry);
            break;
        }
        writeBytes(path(), QJsonDocument(entries).toJson());
    };
    int hookCalls = 0;
    if (duringWrite) {
        JsonManager::setBeforeCommitHookForTesting([&] {
            // Only the first call edits. The second try then finds the file as it last read it and
            // can finish; an edit on each call would be the case of
            // managerThatNeverStopsWritingWins().
            if (++hookCalls == 1)
                managerWrites();
        });
    } else {
        managerWrites();
    }
    QVERIFY(JsonManager::instance().saveSnapshot(snapshot, outcome.advancedIds));
    if (duringWrite)
        QCOMPARE(hookCalls, 2); // written aside, found changed, merged again

    QStringList gotIds;
    QJsonObject checked;
    for (const QJsonValue &v : QJsonDocument::fromJson(readBytes(path())).array()) {
        gotIds << v["id"].toString();
        if (v["id"].toString() == checkId)
            checked = v.toObject();
    }
    QCOMPARE(gotIds, ids);
    // Only the listed members are compared, so a row can name the few that matter. Members that
    // must be missing are given in the absent column, because value() on a missing key yields an
    // undefined value rather than an error.
    for (auto it = expected.begin(); it != expected.end(); ++it)
        QVERIFY2(checked.value(it.key()) == it.value(), qPrintable(it.key()));
    for (const QString &key : absent)
        QVERIFY2(!checked.contains(key), qPrintable(key));
}

void TileStoreTest::duplicateIdsPairByPosition_data()
{
    QTest::addColumn<int>("entry");
    QTest::addColumn<QJsonObject>("expected"); // members the entry holds after two heartbeats

    // Two heartbeats a minute apart over a file in which ids repeat.
    QTest::newRow("a due one-shot is retired, its later twin left armed")
        << 0 << QJsonObject{{"title", "Due one-shot"}, {"notifStatus", "Inactive"}};
    QTest::newRow("the twin that is not due stays Active with its own date")
        << 1
        << QJsonObject{
               {"title", "Not yet due"}, {"notifStatus", "Active"}, {"targetDate", "2027-06-01"}};
    QTest::newRow("an earlier twin keeps its date when the later one advances")
        << 2 << QJsonObject{{"targetDate", "2027-06-01"}, {"notifStatus", "Active"}};
    QTest::newRow("the advanced twin gets its own next date")
        << 3
        << QJsonObject{{"targetDate", "2026-12-15"},
                       {"loopLastOccurrence", "2026-12-13"},
                       {"dateDisplay", "December 15, 2026"}};
}

void TileStoreTest::duplicateIdsPairByPosition()
{
    QFETCH(int, entry);
    QFETCH(QJsonObject, expected);
    writeBytes(path(), readBytes(fixture("merge/duplicate-ids.json")));

    QStringList announced;
    for (int minute = 0; minute < 2; ++minute) {
        // The snapshot is loaded afresh for each minute, so the second heartbeat knows of the
        // first solely through the file. If the write-back had put a status or a date into the
        // wrong twin, the due tile would be announced again at 12:01.
        TileSnapshot snapshot = JsonManager::instance().loadSnapshot();
        const HeartbeatOutcome outcome =
            processDueTiles(snapshot.tiles, QDateTime(QDate(2026, 12, 14), QTime(12, minute)),
                            [&](int, const TileData &t) { announced << t.title; });
        if (outcome.changed)
            QVERIFY(JsonManager::instance().saveSnapshot(snapshot, outcome.advancedIds));
    }
    // Announced once each, not again at the next minute.
    QCOMPARE(announced, (QStringList{"Due one-shot", "Due daily"}));
    const QJsonArray written = QJsonDocument::fromJson(readBytes(path())).array();
    QCOMPARE(written.size(), 4);
    const QJsonObject got = written.at(entry).toObject();
    for (auto it = expected.begin(); it != expected.end(); ++it)
        QVERIFY2(got.value(it.key()) == it.value(),
                 qPrintable(it.key() + ": " + got.value(it.key()).toVariant().toString()));
}

void TileStoreTest::extraDuplicateEntryIsLeftAsItIs()
{
    // More entries of an id than tiles: the unpaired ones come back untouched.
    const QByteArray file = R"([{"id": "d", "n": 1}, {"id": "d", "n": 2}, {"id": "d", "n": 3}])";
    writeBytes(path(), file);
    TileData retired = tile("d");
    retired.notifStatus = Inactive;
    // Without a base, pairing rests on position alone: the one tile goes with the first entry
    // named "d". The other two are compared as whole objects below, so even a member added with a
    // default value would show.
    QVERIFY(JsonManager::instance().saveTiles({retired}, {}));
    const QJsonArray written = QJsonDocument::fromJson(readBytes(path())).array();
    QCOMPARE(written.size(), 3);
    QCOMPARE(written.at(0)["notifStatus"].toString(), QString("Inactive"));
    QCOMPARE(written.at(1).toObject(), (QJsonObject{{"id", "d"}, {"n", 2}}));
    QCOMPARE(written.at(2).toObject(), (QJsonObject{{"id", "d"}, {"n", 3}}));
}

void TileStoreTest::changedNumberOfTwinsLeavesTheManagersEntries_data()
{
    QTest::addColumn<bool>("addTwin"); // else the manager removes the second twin

    QTest::newRow("the manager adds a third entry of the id") << true;
    QTest::newRow("the manager removes the twin that was not due") << false;
}

void TileStoreTest::changedNumberOfTwinsLeavesTheManagersEntries()
{
    // In both rows the snapshot knows two tiles named "dup" while the file now has three or one.
    // The pairing by position is then given up for this id, and its entries are left to the
    // manager.
    QFETCH(bool, addTwin);
    writeBytes(path(), readBytes(fixture("merge/duplicate-ids.json")));
    TileSnapshot snapshot;
    QStringList announced;
    const HeartbeatOutcome outcome = noonHeartbeat(snapshot, &announced);
    QCOMPARE(announced, (QStringList{"Due one-shot", "Due daily"}));

    // Which "dup" entry is which tile is no longer known once their number changed.
    QJsonArray managers = QJsonDocument::fromJson(readBytes(path())).array();
    if (addTwin)
        managers.append(QJsonObject{{"id", "dup"}, {"title", "Third"}});
    else
        managers.removeAt(1);
    writeBytes(path(), QJsonDocument(managers).toJson());
    QVERIFY(JsonManager::instance().saveSnapshot(snapshot, outcome.advancedIds));

    QJsonArray writtenTwins;
    QJsonArray managersTwins;
    QJsonObject daily;
    for (const QJsonValue &v : QJsonDocument::fromJson(readBytes(path())).array()) {
        if (v["id"] == QJsonValue("dup"))
            writtenTwins.append(v);
        if (v["title"] == QJsonValue("Due daily"))
            daily = v.toObject();
    }
    for (const QJsonValue &v : std::as_const(managers)) {
        if (v["id"] == QJsonValue("dup"))
            managersTwins.append(v);
    }
    // The manager's entries must come back member for member, which means the retirement of "Due
    // one-shot" is not written, even though the tile was announced. The save still reports
    // success, because the rest of the merge went through.
    QCOMPARE(writtenTwins, managersTwins);
    // The other id's twins are still paired: the daily one moved on.
    QCOMPARE(daily.value("targetDate").toString(), QString("2026-12-15"));
}

void TileStoreTest::fileDeletedByTheManagerIsNotCreatedAgain_data()
{
    QTest::addColumn<bool>("duringWrite");
    QTest::newRow("deleted before the write-back") << false;
    QTest::newRow("deleted while the write-back runs") << true;
}

void TileStoreTest::fileDeletedByTheManagerIsNotCreatedAgain()
{
    QFETCH(bool, duringWrite);
    writeBytes(path(), readBytes(fixture("merge/threeway.json")));
    TileSnapshot snapshot;
    const HeartbeatOutcome outcome = noonHeartbeat(snapshot);
    QVERIFY(outcome.changed);
    // With the deletion inside the hook, the new content has already been prepared when the file
    // vanishes. The save must notice this before it puts the new file in place, and report
    // failure.
    if (duringWrite)
        JsonManager::setBeforeCommitHookForTesting([this] { QFile::remove(path()); });
    else
        QVERIFY(QFile::remove(path()));

    QVERIFY(!JsonManager::instance().saveSnapshot(snapshot, outcome.advancedIds));
    QVERIFY(!QFileInfo::exists(path()));
    // The folder must hold no file at all, hidden ones included, so the temporary file of the
    // abandoned write has to be gone too.
    QCOMPARE(QDir(QFileInfo(path()).path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TileStoreTest::textMembersNeverWrittenAsNull()
{
    // A record that nothing was read into holds null texts; the file must get "" for them.
    QVERIFY(JsonManager::instance().saveTiles({tile("n")}, {}));
    const QJsonObject entry = QJsonDocument::fromJson(readBytes(path())).array().at(0).toObject();
    // The number of members in a new entry is fixed at 17. Adding a member to those the notifier
    // writes, or dropping one, fails here and calls for a look at the expected fixtures as well.
    QCOMPARE(entry.size(), 17);
    for (const char *key :
         {"title", "customTitle", "mediaType", "tmdbUrl", "statusLabel", "rawDateText",
          "dateDisplay", "customDateStr", "targetDate", "customDate", "airTime", "imagePath"}) {
        QVERIFY2(entry.value(QLatin1String(key)).isString(), key);
        QCOMPARE(entry.value(QLatin1String(key)).toString(), QString(""));
    }
    // -1 stands for "no custom air time". It fits the reader, which turns values outside 0 to 1439
    // into a null time; 0 would come back as midnight.
    QCOMPARE(entry.value("customAirMins").toInt(), -1);
    QVERIFY(!readBytes(path()).contains("null"));
}

void TileStoreTest::unusableFileIsLeftAlone_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("truncated") << readBytes(fixture("load/truncated.json"));
    QTest::newRow("top level is an object") << readBytes(fixture("load/wrapped-in-object.json"));
    QTest::newRow("top level is a scalar") << readBytes(fixture("load/scalar.json"));
    // An empty file that exists is not the same as no file. With none, a save may create one, as
    // in merge_data(); here the save must refuse and leave the zero bytes alone, as with content
    // it cannot parse.
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("only whitespace") << readBytes(fixture("load/whitespace.json"));
}

void TileStoreTest::unusableFileIsLeftAlone()
{
    QFETCH(QByteArray, content);
    writeBytes(path(), content);
    // "a" is named as advanced too, so neither a new tile nor an advance may lead to overwriting a
    // file that cannot be read.
    QVERIFY(!JsonManager::instance().saveTiles({tile("a")}, {"a"}));
    QCOMPARE(readBytes(path()), content);
}

void TileStoreTest::dataPathThatIsAFolder()
{
    // mkpath() creates a folder that is itself named tiles.json, so the path exists but can
    // neither be read nor replaced as a file.
    QVERIFY(QDir().mkpath(path()));
    QVERIFY(QFileInfo(path()).isDir());
    QVERIFY(JsonManager::instance().loadTiles().isEmpty());
    QVERIFY(!JsonManager::instance().saveTiles({tile("a")}, {}));
    QVERIFY(QFileInfo(path()).isDir());
}

void TileStoreTest::folderThatIsAFile()
{
    const QString folder = QFileInfo(path()).path();
    writeBytes(folder, "not a folder");
    QVERIFY(!JsonManager::instance().saveTiles({tile("a")}, {}));
    QCOMPARE(readBytes(folder), QByteArray("not a folder"));
    // This has to be removed by hand: cleanup() clears the place as a folder, and
    // removeRecursively() does not delete a plain file. Left behind, it would block the data
    // folder for the tests that follow.
    QFile::remove(folder);
}

void TileStoreTest::keepsPermissions()
{
    writeBytes(path(), readBytes(fixture("merge/manager.json")));
    // A save puts a new file in place of the old one, and a new file would come with default
    // permissions. Reading for the group but not for others is chosen to differ from common
    // defaults, so that permissions not carried over are noticed.
    QVERIFY(QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    // The permissions are read back instead of comparing with the ones requested, because the
    // platform may report further flags or not support some of them.
    const QFile::Permissions before = QFile::permissions(path());
    QVERIFY(JsonManager::instance().saveTiles({tile("retire")}, {}));
    QCOMPARE(QFile::permissions(path()), before);
}

void TileStoreTest::symlinkStaysALink()
{
#ifdef Q_OS_WIN
    QSKIP("QFile::link makes a shell shortcut (.lnk) here, which the file system does not follow");
#endif
    // The tile file is a link into a subfolder. A rename onto the link's own path would turn it
    // into a plain file and leave the target outdated, so the save has to work on the target.
    // Writing the target first also creates the folder in which the link is made.
    const QString target = QFileInfo(path()).path() + "/real/tiles-target.json";
    writeBytes(target, readBytes(fixture("merge/manager.json")));
    QVERIFY(QFile::link(target, path()));
    QVERIFY(JsonManager::instance().saveTiles({tile("retire")}, {}));
    QVERIFY(QFileInfo(path()).isSymLink());
    QCOMPARE(QFileInfo(path()).symLinkTarget(), target);
    const QJsonArray written = QJsonDocument::fromJson(readBytes(target)).array();
    QCOMPARE(written.size(), 8);
    // The member was added by this save, which proves that the new content reached the target and
    // not just that the link survived.
    QCOMPARE(written.at(0).toObject().value("pendingLoopNotice"), QJsonValue(false));
}

void TileStoreTest::managerWriteDuringSaveIsMergedAgain()
{
    writeBytes(path(), readBytes(fixture("merge/manager.json")));
    TileData retired = TileJson::tileFromEntry(QJsonObject{{"id", "retire"}});
    retired.notifStatus = Inactive;

    // The manager renames a tile and adds one while the notifier is writing.
    int calls = 0;
    // The hook runs when the merged content is ready but the file has not been replaced yet.
    // Writing there for the first call alone makes the save find a changed file, merge again and
    // succeed on the second try.
    JsonManager::setBeforeCommitHookForTesting([&] {
        if (++calls > 1)
            return;
        QJsonArray entries = QJsonDocument::fromJson(readBytes(path())).array();
        QJsonObject first = entries.at(0).toObject();
        first.insert("title", "Renamed by the manager");
        entries.replace(0, first);
        entries.append(QJsonObject{{"id", "added"}, {"title", "Added by the manager"}});
        writeBytes(path(), QJsonDocument(entries).toJson(QJsonDocument::Compact));
    });
    QVERIFY(JsonManager::instance().saveTiles({retired}, {}));
    QCOMPARE(calls, 2);
    const QJsonArray written = QJsonDocument::fromJson(readBytes(path())).array();
    // The fixture's eight entries plus the added one. The checks below need both sides in entry 0:
    // the manager's title and the notifier's status. A save that replaced the file with its first
    // result would lose the title and the added entry.
    QCOMPARE(written.size(), 9);
    QCOMPARE(written.at(0)["title"].toString(), QString("Renamed by the manager"));
    QCOMPARE(written.at(0)["notifStatus"].toString(), QString("Inactive"));
    QCOMPARE(written.at(8)["id"].toString(), QString("added"));
}

void TileStoreTest::managerThatNeverStopsWritingWins()
{
    writeBytes(path(), readBytes(fixture("merge/manager.json")));
    int calls = 0;
    QByteArray last;
    JsonManager::setBeforeCommitHookForTesting([&] {
        QJsonArray entries = QJsonDocument::fromJson(readBytes(path())).array();
        // Each call adds another id (gen1, gen2 and so on), so the file differs on each try and
        // the save cannot find a quiet moment. It has to give up after a limited number of tries
        // instead of looping for ever.
        entries.append(QJsonObject{{"id", QString("gen%1").arg(++calls)}});
        last = QJsonDocument(entries).toJson();
        writeBytes(path(), last);
    });
    QVERIFY(!JsonManager::instance().saveTiles({tile("retire")}, {}));
    QVERIFY(calls >= 2);
    // The file must match the manager's last write byte for byte, which shows that giving up
    // leaves no partly merged content.
    QCOMPARE(readBytes(path()), last);
    const QStringList leftovers =
        QDir(QFileInfo(path()).path()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(leftovers, QStringList{"tiles.json"});
}

void TileStoreTest::replaceRefusedWhileAnotherProgramHoldsTheFile_data()
{
    QTest::addColumn<int>("holdMs");
    QTest::addColumn<bool>("lands");
    // The two times bracket the retry delays that the platform gives: their sum has to be longer
    // than 100 ms for the first row and shorter than 3000 ms for the second. Changing the delays
    // may mean changing these values.
    QTest::newRow("held for a moment: a later try lands") << 100 << true;
    QTest::newRow("held on: the write-back gives up, the file stays") << 3000 << false;
}

void TileStoreTest::replaceRefusedWhileAnotherProgramHoldsTheFile()
{
    QFETCH(int, holdMs);
    QFETCH(bool, lands);
    // An empty list of delays marks a platform that needs no retries, so there is nothing to test.
    if (Platform::refusedReplaceRetryDelaysMs().isEmpty())
        QSKIP("here a file that another program holds open can be replaced all the same");
    const QByteArray original = readBytes(fixture("merge/manager.json"));
    writeBytes(path(), original);

    // An indexer or a virus scanner opens the file, without letting it be replaced, just as the
    // write-back is about to replace it, and lets go after a while.
    auto holder = std::make_unique<QFile>(path());
    std::thread release;
    JsonManager::setBeforeCommitHookForTesting([&] {
        // The hook may be called again on a later try. The thread stays joinable until join()
        // below, so the file is opened once and release is not assigned a second time; assigning
        // to a joinable std::thread ends the program.
        if (holder->isOpen() || release.joinable())
            return;
        QVERIFY(holder->open(QIODevice::ReadOnly));
        release = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
            holder->close();
        });
    });
    TileData retired = tile("retire");
    retired.notifStatus = Inactive;
    const bool saved = JsonManager::instance().saveTiles({retired}, {});
    // The join comes before the checks, because a failing check returns from the function, and
    // destroying a thread that is still joinable ends the program. It also makes sure that the
    // holder has closed the file before it is read again.
    release.join();
    QVERIFY(!holder->isOpen());

    QCOMPARE(saved, lands);
    const QJsonArray written = QJsonDocument::fromJson(readBytes(path())).array();
    if (lands)
        QCOMPARE(written.at(0)["notifStatus"].toString(), QString("Inactive"));
    else
        QCOMPARE(readBytes(path()), original);
    QCOMPARE(QDir(QFileInfo(path()).path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"tiles.json"});
}

void TileStoreTest::replacementIsWrittenOut_data()
{
    QTest::addColumn<bool>("throughLink"); // the tile file is a link to a file in another folder
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("replaced");
    const QByteArray tiles = readBytes(fixture("merge/manager.json"));
    QTest::newRow("the tile file") << false << tiles << true;
#ifndef Q_OS_WIN
    QTest::newRow("a link to the tile file: its target's folder") << true << tiles << true;
#endif
    QTest::newRow("a file that is no tile array: nothing replaced, nothing written out")
        << false << QByteArray("{}") << false;
}

void TileStoreTest::replacementIsWrittenOut()
{
    QFETCH(bool, throughLink);
    QFETCH(QByteArray, content);
    QFETCH(bool, replaced);
    // real is where the bytes lie, be it behind a link or not. Both the starting content and the
    // checks use it, whereas the save itself is given no hint of the link.
    const QString real =
        throughLink ? QFileInfo(path()).path() + "/real/tiles-target.json" : path();
    writeBytes(real, content);
    if (throughLink)
        QVERIFY(QFile::link(real, path()));

    // What was written out for the rename, and what the tile file held at that moment.
    QStringList synced;
    QByteArray heldThen;
    FileReplacement::setStepObserverForTesting(
        [&](FileReplacement::Step step, const QString &what) {
            // Reading the file from inside the observer captures its state at the very moment of
            // the sync. That is how the test can tell that the rename came first, which cannot be
            // seen once the save has returned.
            if (step == FileReplacement::Step::SyncRename) {
                synced << what;
                heldThen = readBytes(real);
            }
            // The returned number is the error that the step is to report; 0 lets it go ahead as
            // usual.
            return 0;
        });
    TileData retired = tile("retire");
    retired.notifStatus = Inactive;
    QCOMPARE(JsonManager::instance().saveTiles({retired}, {}), replaced);
    FileReplacement::setStepObserverForTesting({});

    if (!replaced) {
        QCOMPARE(synced, QStringList());
        return;
    }
#ifdef Q_OS_WIN
    // The new file, whose metadata carries its new name.
    const QStringList expected{QFileInfo(path()).canonicalFilePath()};
#else
    // The folder that holds the new name.
    const QStringList expected{QFileInfo(real).absolutePath()};
#endif
    // Comparing the whole list also checks the count: the rename is written out once, and for the
    // right place. For a link that place is the folder of the target, since the folder with the
    // link itself has not changed.
    QCOMPARE(synced, expected);
    // Written out once the new file was in place, not before.
    QVERIFY(heldThen != content);
    QCOMPARE(heldThen, readBytes(real));
}

void TileStoreTest::failedStepNeverReplacesTheFile_data()
{
    QTest::addColumn<FileReplacement::Step>("failing");
    QTest::addColumn<QString>("named"); // as the warning names the step
    using Step = FileReplacement::Step;
    QTest::newRow("a write that fails") << Step::Write << "write";
    QTest::newRow("a sync that fails: the disk lost the write") << Step::Sync << "sync";
    QTest::newRow("naming the file made without a name fails") << Step::Name << "name";
    QTest::newRow("a close that fails") << Step::Close << "close";
    QTest::newRow("a rename that is refused") << Step::Rename << "rename";
    // This step differs from the others in that it comes after the rename. The new content is
    // already in place when it fails, but the save still has to report failure, as the rename may
    // not have reached the disk.
    QTest::newRow("writing the rename out fails: replaced, yet not safe")
        << Step::SyncRename << "sync of the rename";
}

void TileStoreTest::failedStepNeverReplacesTheFile()
{
    QFETCH(FileReplacement::Step, failing);
    QFETCH(QString, named);
    const QByteArray original = readBytes(fixture("merge/manager.json"));
    writeBytes(path(), original);
#ifdef Q_OS_WIN
    const int ioError = ERROR_WRITE_FAULT;
#else
    const int ioError = EIO;
#endif
    // The steps are collected in the order they run, which later shows whether the failing step
    // was reached and whether anything came after it.
    QList<FileReplacement::Step> heard;
    FileReplacement::setStepObserverForTesting([&](FileReplacement::Step step, const QString &) {
        heard << step;
        return step == failing ? ioError : 0;
    });
    // A message handler is a plain function pointer, so the lambda cannot capture a local; the
    // list has to be static. As such it outlives the row and must be emptied for the next one.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
            if (type == QtWarningMsg)
                warnings << text;
        });
    TileData retired = tile("retire");
    retired.notifStatus = Inactive;
    // The result is kept in a variable so that the observer and the previous message handler are
    // back before the first check. A check that failed earlier would return and leave Qt Test
    // without its own handler.
    const bool saved = JsonManager::instance().saveTiles({retired}, {});
    FileReplacement::setStepObserverForTesting({});
    qInstallMessageHandler(previous);
    // Naming the new file is a separate step on some systems only. If that is the step which was
    // not heard, the row is skipped; any other step missing from the list fails the comparison.
    if (!heard.contains(failing)) {
        QCOMPARE(failing, FileReplacement::Step::Name);
        QSKIP("here the new file has a name from the start");
    }

    QVERIFY(!saved);
    // One line, naming the step and the error.
    QCOMPARE(warnings.size(), 1);
    // The step's name is escaped, as it comes from the table, while the error text is left open
    // because it depends on the system. The quotes are those that Qt's debug output puts around a
    // QString.
    QVERIFY2(QRegularExpression("^\\[TrayApp\\] Could not write the tile file: \"" +
                                QRegularExpression::escape(named) + " failed: .+\"$")
                 .match(warnings.first())
                 .hasMatch(),
             qPrintable(warnings.first()));
    // The failing step must be the last one heard, so nothing further is tried after an error.
    // After a failed write, for example, no rename may follow.
    QCOMPARE(heard.constLast(), failing);
    if (failing == FileReplacement::Step::SyncRename) {
        const QJsonArray written = QJsonDocument::fromJson(readBytes(path())).array();
        QCOMPARE(written.at(0)["notifStatus"].toString(), QString("Inactive"));
    } else {
        QVERIFY(!heard.contains(FileReplacement::Step::SyncRename));
        QCOMPARE(readBytes(path()), original);
    }
    QCOMPARE(QDir(QFileInfo(path()).path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"tiles.json"});
}

void TileStoreTest::leftoverWriteFilesAreRemoved()
{
    const QString folder = QFileInfo(path()).path();
    writeBytes(path(), "[]");
    // The time is taken once and handed to removeLeftoverWriteFiles(), so the ages set below are
    // exact and do not depend on how long the test runs.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList leftovers{"tiles.json.AbCdEf", "tiles.json.QWERTY", "tiles.json.zzzzzz"};
    // A name that the write-back itself gave its new file.
    {
        QString made;
        FileReplacement::setStepObserverForTesting(
            [&](FileReplacement::Step step, const QString &what) {
                // At the close step the new file still has its temporary name. The save then
                // renames it, so the loop below creates a file of that name again. This ties the
                // clean-up's pattern to the names the save really gives.
                if (step == FileReplacement::Step::Close)
                    made = QFileInfo(what).fileName();
                return 0;
            });
        QVERIFY(JsonManager::instance().saveTiles({tile("made")}, {}));
        FileReplacement::setStepObserverForTesting({});
        QVERIFY(!made.isEmpty());
        leftovers << made;
    }
#ifdef Q_OS_WIN
    // A name that Qt made for the manager's save: the temporary file of one given up.
    {
        const QStringList before = QDir(folder).entryList(QDir::Files);
        QSaveFile inProgress(path());
        QVERIFY(inProgress.open(QIODevice::WriteOnly));
        QStringList during = QDir(folder).entryList(QDir::Files);
        // What is left after taking away the earlier names is the file that QSaveFile has just
        // created. Its name is found this way because QSaveFile does not tell it; fileName() gives
        // the final one.
        for (const QString &name : before)
            during.removeOne(name);
        QCOMPARE(during.size(), 1);
        // While its write-back runs, it is held, and stays.
        QCOMPARE(JsonManager::instance().removeLeftoverWriteFiles(now), QStringList());
        QVERIFY(QFileInfo::exists(folder + "/" + during.first()));
        inProgress.cancelWriting();
        leftovers << during.first();
    }
#endif
    // Each name misses the pattern "tiles.json." plus six ASCII letters in one way: five or seven
    // letters, digits, a further suffix, another base name, no dot, a capital T, or a letter
    // outside ASCII. "tiles.json.bak" stands for a copy that someone may have made on purpose.
    const QStringList lookAlikes{
        "tiles.json.ABCDE",  "tiles.json.ABCDEFG",
        "tiles.json.ABC123", "tiles.json.bak",
        "tiles.json~",       "tiles.json.ABCDEF.old",
        "other.json.ABCDEF", "tiles.jsonXABCDEF",
        "Tiles.json.PQRSTU", QString("tiles.json.") + QChar(0xC4) + "BCDEF"};
    const QString held = "tiles.json.HeldOn"; // the manager's own write-back in progress
    // Last written a moment less than an hour ago: a save on a stalled network share may still
    // be at work on it.
    const QString recent = "tiles.json.Recent";
    for (const QString &name : leftovers + lookAlikes + QStringList{held, recent}) {
        // The content goes in before the time is set, since writing would renew it. setFileTime()
        // works on an open file only, hence the QFile.
        writeBytes(folder + "/" + name, "{");
        QFile file(folder + "/" + name);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // "Recent" is 59 minutes old and the others two hours, which puts them on either side of
        // the one-hour limit. Where the age decides, the recent file stays; on Windows it is
        // removed, as no program holds it.
        const QDateTime written = name == recent ? now.addSecs(-59 * 60) : now.addSecs(-2 * 3600);
        QVERIFY(file.setFileTime(written, QFileDevice::FileModificationTime));
    }
    // The name fits the pattern with its six letters, but it belongs to a folder, which must stay.
    QVERIFY(QDir(folder).mkdir("tiles.json.FOLDER"));
    // Held open by a program that lets others delete the file meanwhile, as indexers do.
#ifdef Q_OS_WIN
    const std::wstring heldPath = QDir::toNativeSeparators(folder + "/" + held).toStdWString();
    // FILE_SHARE_DELETE means that an attempt to delete the file would not be refused. Just trying
    // to delete it is therefore no test of whether it is in use; the clean-up has to find that out
    // in another way, and "HeldOn" must remain.
    const HANDLE holder = CreateFileW(heldPath.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(holder != INVALID_HANDLE_VALUE);
    QStringList removed = JsonManager::instance().removeLeftoverWriteFiles(now);
    CloseHandle(holder);
    // No program holds them: the recent one is left behind as well.
    QStringList expected = leftovers + QStringList{recent};
#else
    // Nothing here tells whether a program holds a file: the age does, and the one held open
    // is taken for a leftover as well.
    QStringList removed = JsonManager::instance().removeLeftoverWriteFiles(now);
    QStringList expected = leftovers + QStringList{held};
#endif
    removed.sort();
    expected.sort();
    QCOMPARE(removed, expected);
    // Folders are listed as well, so that tiles.json.FOLDER is covered. The returned list says
    // what the function claims to have removed; this one shows what is really gone.
    QStringList remaining = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    QStringList all =
        leftovers + lookAlikes + QStringList{held, recent, "tiles.json", "tiles.json.FOLDER"};
    for (const QString &name : expected)
        all.removeOne(name);
    remaining.sort();
    all.sort();
    QCOMPARE(remaining, all);
}

void TileStoreTest::leftoverBesideALinksTargetIsRemoved()
{
#ifdef Q_OS_WIN
    QSKIP("QFile::link makes a shell shortcut (.lnk) here, which the file system does not follow");
#endif
    const QString folder = QFileInfo(path()).path();
    const QString targetFolder = folder + "/real";
    writeBytes(targetFolder + "/tiles-target.json", "[]");
    QVERIFY(QFile::link(targetFolder + "/tiles-target.json", path()));
    // A write-back makes its new file beside the target, named after it; one cut short leaves it.
    QString made;
    FileReplacement::setStepObserverForTesting(
        [&](FileReplacement::Step step, const QString &what) {
            if (step == FileReplacement::Step::Close)
                made = what;
            return 0;
        });
    QVERIFY(JsonManager::instance().saveTiles({tile("made")}, {}));
    FileReplacement::setStepObserverForTesting({});
    // The temporary file has to be in the target's folder, because a rename can only replace a
    // file in one step within the same file system. That folder is therefore also where the
    // clean-up has to look.
    QCOMPARE(QFileInfo(made).absolutePath(), targetFolder);
    const QString cutShort = "tiles-target.json.AbCdEf";
    // The first name would be a leftover beside the link, but it does not match the target's name.
    // The clean-up must go by the name of the file it reaches through the link.
    const QStringList untouched{"tiles.json.AbCdEf", "tiles-target.json.bak",
                                "other.json.AbCdEf"}; // beside the target, not the link's name
    for (const QString &name : QStringList{cutShort} + untouched) {
        writeBytes(targetFolder + "/" + name, "{");
        QFile file(targetFolder + "/" + name);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Two hours put all four files beyond the one-hour limit, so the names alone decide which
        // of them goes.
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-2 * 3600),
                                 QFileDevice::FileModificationTime));
    }
    QStringList removed =
        JsonManager::instance().removeLeftoverWriteFiles(QDateTime::currentDateTime());
    removed.sort();
    QCOMPARE(removed, QStringList{cutShort});
    QStringList remaining = QDir(targetFolder).entryList(QDir::Files | QDir::Hidden);
    remaining.sort();
    QStringList expected = untouched + QStringList{"tiles-target.json"};
    expected.sort();
    QCOMPARE(remaining, expected);
    QVERIFY(QFileInfo(path()).isSymLink());
}

// The guiless form creates a QCoreApplication, so the tests need no display. The .moc file has to
// be included below because the class with Q_OBJECT is defined in this source file rather than in
// a header.
QTEST_GUILESS_MAIN(TileStoreTest)
#include "tst_tilestore.moc"
