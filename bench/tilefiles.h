/*
 * Builds a made-up tile list as indented JSON, as long as the benchmarks ask for. One generator
 * started from `seed` makes the random choices, so the same arguments give the same bytes and runs
 * can be compared. Each tile gets its base keys first; about one in five then gets the loop keys
 * too, and the whole list is serialised once at the end.
 */
#pragma once

#include <QByteArray>
#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QString>

/// Tile files as a manager would write them: titles, dates, loops, and the manager's own keys
/// that the notifier must carry. Nothing in them is due before `notBefore`.
inline QByteArray generateTileFile(int count, const QDate &notBefore, quint32 seed = 42)
{
    // The values depend on the order of the draws: adding, dropping or moving one changes what
    // follows it for the same seed.
    QRandomGenerator random(seed);
    static const char *const words[] = {"Dune", "Night",   "Return", "Empire", "Silent", "River",
                                        "Last", "Kingdom", "Shadow", "Garden", "Winter", "Echo"};
    static const char *const labels[] = {
        "Releases", "Season 2", "Returning Series", "Ended", "No Release Date Yet", "New Episode"};
    static const char *const intervals[] = {"Daily", "Weekly", "Monthly", "Yearly", ""};
    QJsonArray tiles;
    for (int i = 0; i < count; ++i) {
        QString title;
        // Leaves a trailing space, which `title` trims and `customTitle` keeps before its bullet.
        for (int w = 0; w < 3; ++w)
            title += QLatin1String(words[random.bounded(12)]) + QLatin1Char(' ');
        // Offsets run from 1 to 900, so the earliest target is the day after `notBefore`: 15
        // December for 14 December. With `customDate` left empty, the heartbeat goes by this date.
        const QDate target = notBefore.addDays(1 + random.bounded(900));
        QJsonObject tile{
            {"id", QStringLiteral("tile-%1-%2").arg(i).arg(random.generate(), 8, 16, QChar('0'))},
            {"title", title.trimmed()},
            {"customTitle", random.bounded(10) == 0 ? title + QString(QChar(0x2022)) + " S2" : ""},
            {"tmdbId", int(random.bounded(1000000))},
            {"mediaType", random.bounded(2) ? "movie" : "tv"},
            {"tmdbUrl", QStringLiteral("https://www.themoviedb.org/movie/%1").arg(i)},
            {"statusLabel", labels[random.bounded(6)]},
            {"rawDateText", target.toString("d MMM yyyy")},
            {"dateDisplay", target.toString("MMMM d, yyyy")},
            {"customDateStr", ""},
            {"targetDate", target.toString(Qt::ISODate)},
            {"customDate", ""},
            {"airTime", QStringLiteral("%1:%2")
                            .arg(random.bounded(24), 2, 10, QChar('0'))
                            .arg(random.bounded(60), 2, 10, QChar('0'))},
            {"customAirMins", -1},
            {"imagePath",
             QStringLiteral("C:/Users/someone/AppData/Roaming/Caddelow/posters/%1.jpg").arg(i)},
            {"notified", false},
            {"notifStatus", "Active"},
            {"isEstimatedDate", random.bounded(8) == 0},
            // Keys only the manager knows.
            {"overview", QString(180, QChar('o'))},
            {"genres", QJsonArray{"Drama", "Science Fiction"}},
            {"addedAt", "2026-01-01T10:00:00Z"},
            {"tileColour", "#3b2a7a"},
        };
        if (random.bounded(5) == 0) {
            tile.insert("isLooped", true);
            // One of the five choices is the empty string, so a looped tile may carry no interval.
            tile.insert("loopInterval", intervals[random.bounded(5)]);
            tile.insert("loopWeekday", int(1 + random.bounded(7)));
            // Stops at 28, a day every month has.
            tile.insert("loopDayOfMonth", int(1 + random.bounded(28)));
            tile.insert("pendingLoopNotice", false);
        }
        tiles.append(tile);
    }
    return QJsonDocument(tiles).toJson(QJsonDocument::Indented);
}
