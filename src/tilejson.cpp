/*
 * Turns entries of the tile file's JSON array into TileData and writes tiles back as entries. On
 * the way in, tilesFromArray hands each element to tileFromEntry, which walks the members once,
 * maps each name through keyOf and reads the value with a reader that answers a wrong type with a
 * fallback instead of an error. Two values wait until the walk is over, because they need a range
 * check or a second member. On the way out, newEntry builds a whole entry, with statusWord and
 * dateText giving the stored forms. TileMerge runs tileFromEntry on both the loaded and the
 * current entry and compares the results, so any change to how a value is read also changes what
 * counts as a change there.
 */
#include "tilejson.h"

#include <QHash>
#include <QJsonValue>

#include <cmath>
#include <limits>

namespace TileJson {

namespace {

// The readers take a member where it stands (QJsonValueConstRef) as well as a QJsonValue, so
// that reading an entry copies nothing it does not keep.

template <typename Value> QString text(const Value &value)
{
    // Nothing is converted: a number 5 does not become "5" but gives a null string, just as an
    // absent value would.
    return value.isString() ? value.toString() : QString();
}

// Only a JSON true counts; the number 1 and the text "true" both give false.
template <typename Value> bool flag(const Value &value)
{
    return value.isBool() && value.toBool();
}

/// A JSON number that is whole and fits a 32-bit int; anything else gives the fallback.
template <typename Value> int wholeNumber(const Value &value, int fallback)
{
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    // Written so that NaN fails every comparison and falls back.
    if (!(number >= double(std::numeric_limits<int>::min()) &&
          number <= double(std::numeric_limits<int>::max())) ||
        std::floor(number) != number)
        return fallback;
    // The range was checked first because converting a double that does not fit an int is
    // undefined behaviour. 3.0 arrives here and gives 3, while 3.5 and 2147483648 have already
    // taken the fallback.
    return int(number);
}

// The value of an ASCII digit, or -1. Digits of other scripts are refused, which QChar::isDigit
// would let through.
int asciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9') ? c.unicode() - '0' : -1;
}

/// Qt's ISO date reading, with a shortcut for the plain "yyyy-MM-dd" that the file nearly
/// always holds; it gives the same date as Qt's parser for that form.
QDate isoDate(const QString &text)
{
    if (text.size() == 10 && text.at(4) == QLatin1Char('-') && text.at(7) == QLatin1Char('-')) {
        int fields[3] = {0, 0, 0};
        bool digits = true;
        for (int i = 0, field = 0; i < 10 && digits; ++i) {
            if (i == 4 || i == 7) {
                // The dashes at positions 4 and 7 move on to the next field, so "2025-03-09" fills
                // the fields with 2025, 3 and 9.
                ++field;
                continue;
            }
            const int d = asciiDigit(text.at(i));
            digits = d >= 0;
            // For a non-digit this adds -1, which does no harm: the loop stops and the fields are
            // not used.
            fields[field] = fields[field] * 10 + d;
        }
        // Ten well-placed characters can still name no real day: "2025-02-30" gives an invalid
        // QDate here, without a second try by Qt's parser.
        if (digits)
            return QDate(fields[0], fields[1], fields[2]);
    }
    return QDate::fromString(text, Qt::ISODate);
}

template <typename Value> QDate date(const Value &value)
{
    return value.isString() ? isoDate(value.toString()) : QDate();
}

/// The members of an entry that the notifier reads.
enum class Key
{
    Id,
    Title,
    CustomTitle,
    TmdbId,
    MediaType,
    TmdbUrl,
    StatusLabel,
    RawDateText,
    DateDisplay,
    CustomDateStr,
    TargetDate,
    CustomDate,
    AirTime,
    CustomAirMins,
    ImagePath,
    Notified,
    NotifStatus,
    NoDateOverride,
    IsLooped,
    LoopInterval,
    LoopWeekday,
    LoopDayOfMonth,
    PresetType,
    PendingLoopNotice,
    LoopLastOccurrence,
    IsEstimatedDate,
    IsMonthOnlyDate,
    IsYearOnlyDate,
    Other
};

// The match is exact, including case. The table is built on the first call and reused afterwards.
// A newly read member needs an enumerator, a row here and a case in tileFromEntry; without the row
// it ends as Other and is skipped.
Key keyOf(const QString &name)
{
    static const QHash<QString, Key> keys{
        {QStringLiteral("id"), Key::Id},
        {QStringLiteral("title"), Key::Title},
        {QStringLiteral("customTitle"), Key::CustomTitle},
        {QStringLiteral("tmdbId"), Key::TmdbId},
        {QStringLiteral("mediaType"), Key::MediaType},
        {QStringLiteral("tmdbUrl"), Key::TmdbUrl},
        {QStringLiteral("statusLabel"), Key::StatusLabel},
        {QStringLiteral("rawDateText"), Key::RawDateText},
        {QStringLiteral("dateDisplay"), Key::DateDisplay},
        {QStringLiteral("customDateStr"), Key::CustomDateStr},
        {QStringLiteral("targetDate"), Key::TargetDate},
        {QStringLiteral("customDate"), Key::CustomDate},
        {QStringLiteral("airTime"), Key::AirTime},
        {QStringLiteral("customAirMins"), Key::CustomAirMins},
        {QStringLiteral("imagePath"), Key::ImagePath},
        {QStringLiteral("notified"), Key::Notified},
        {QStringLiteral("notifStatus"), Key::NotifStatus},
        {QStringLiteral("noDateOverride"), Key::NoDateOverride},
        {QStringLiteral("isLooped"), Key::IsLooped},
        {QStringLiteral("loopInterval"), Key::LoopInterval},
        {QStringLiteral("loopWeekday"), Key::LoopWeekday},
        {QStringLiteral("loopDayOfMonth"), Key::LoopDayOfMonth},
        {QStringLiteral("presetType"), Key::PresetType},
        {QStringLiteral("pendingLoopNotice"), Key::PendingLoopNotice},
        {QStringLiteral("loopLastOccurrence"), Key::LoopLastOccurrence},
        {QStringLiteral("isEstimatedDate"), Key::IsEstimatedDate},
        {QStringLiteral("isMonthOnlyDate"), Key::IsMonthOnlyDate},
        {QStringLiteral("isYearOnlyDate"), Key::IsYearOnlyDate},
    };
    return keys.value(name, Key::Other);
}

} // namespace

// Checks the shape first, then the four digits, then the range. "09:05" gives 9 and 5; "9:05"
// fails on its length, and "24:00" passes the digit check but is no valid time.
QTime timeFromHourMinute(const QString &text)
{
    if (text.size() != 5 || text.at(2) != QLatin1Char(':'))
        return QTime();
    const int digits[] = {asciiDigit(text.at(0)), asciiDigit(text.at(1)), asciiDigit(text.at(3)),
                          asciiDigit(text.at(4))};
    for (int d : digits) {
        if (d < 0)
            return QTime();
    }
    const int hour = digits[0] * 10 + digits[1];
    const int minute = digits[2] * 10 + digits[3];
    return QTime::isValid(hour, minute, 0) ? QTime(hour, minute) : QTime();
}

TileData tileFromEntry(const QJsonObject &entry)
{
    // One pass over the members: the file holds thousands of entries, and looking each key up
    // by name costs several times more than visiting the members once.
    TileData tile;
    // Kept as a word until the loop ends, since its meaning depends on "notified", which may be
    // visited later. A value that is not text leaves "Active" standing.
    QString status = QStringLiteral("Active");
    int airMinutes = -1;
    // A member the entry lacks is never visited, so its field keeps the default from TileData. The
    // fallbacks given below for the numbers equal those defaults, so absent and unusable values
    // read alike.
    for (auto member = entry.constBegin(), end = entry.constEnd(); member != end; ++member) {
        const auto value = *member;
        switch (keyOf(member.key())) {
        case Key::Id: tile.id = text(value); break;
        case Key::Title: tile.title = text(value); break;
        case Key::CustomTitle: tile.customTitle = text(value); break;
        case Key::TmdbId: tile.tmdbId = wholeNumber(value, 0); break;
        case Key::MediaType: tile.mediaType = text(value); break;
        case Key::TmdbUrl: tile.tmdbUrl = text(value); break;
        case Key::StatusLabel: tile.statusLabel = text(value); break;
        case Key::RawDateText: tile.rawDateText = text(value); break;
        case Key::DateDisplay: tile.dateDisplay = text(value); break;
        case Key::CustomDateStr: tile.customDateStr = text(value); break;
        case Key::TargetDate: tile.targetDate = date(value); break;
        case Key::CustomDate: tile.customDate = date(value); break;
        case Key::AirTime: tile.airTime = timeFromHourMinute(text(value)); break;
        case Key::CustomAirMins: airMinutes = wholeNumber(value, -1); break;
        case Key::ImagePath: tile.imagePath = text(value); break;
        case Key::Notified: tile.notified = flag(value); break;
        case Key::NotifStatus:
            if (value.isString())
                status = value.toString();
            break;
        case Key::NoDateOverride: tile.noDateOverride = flag(value); break;
        case Key::IsLooped: tile.isLooped = flag(value); break;
        case Key::LoopInterval: tile.loopInterval = text(value); break;
        case Key::LoopWeekday: tile.loopWeekday = wholeNumber(value, 1); break;
        case Key::LoopDayOfMonth: tile.loopDayOfMonth = wholeNumber(value, 1); break;
        case Key::PresetType: tile.presetType = text(value); break;
        case Key::PendingLoopNotice: tile.pendingLoopNotice = flag(value); break;
        case Key::LoopLastOccurrence: tile.loopLastOccurrence = date(value); break;
        case Key::IsEstimatedDate: tile.isEstimatedDate = flag(value); break;
        case Key::IsMonthOnlyDate: tile.isMonthOnlyDate = flag(value); break;
        case Key::IsYearOnlyDate: tile.isYearOnlyDate = flag(value); break;
        case Key::Other: break;
        }
    }

    // Minutes since midnight: 545 gives 09:05, and 1439, the last one allowed, gives 23:59. 0 is
    // midnight and a real time, which is why -1 stands for none; then customAirTime stays invalid.
    if (airMinutes >= 0 && airMinutes <= 1439)
        tile.customAirTime = QTime(airMinutes / 60, airMinutes % 60);

    tile.notifStatus = statusFromWord(status, tile.notified);

    // Both labels are replaced in memory only. Merging into an existing entry does not write
    // statusLabel, so the file's own word stays there; newEntry writes the replaced one.
    if (tile.statusLabel == QLatin1String("Returning Series") ||
        tile.statusLabel == QLatin1String("Ended"))
        tile.statusLabel = QStringLiteral("Last Episode");
    return tile;
}

// Tiles that share an id are all kept, and their order matters: TileMerge pairs the first tile of
// an id with the first entry of that id, the second with the second, and so on.
QList<TileData> tilesFromArray(const QJsonArray &entries)
{
    QList<TileData> tiles;
    tiles.reserve(entries.size());
    for (const QJsonValue &element : entries) {
        // An element that is no object becomes an empty one, gets no id and is dropped below. It
        // is dropped from the tiles only; merging copies such an element through unchanged.
        TileData tile = tileFromEntry(element.toObject());
        if (!tile.id.isEmpty())
            tiles.append(std::move(tile));
    }
    return tiles;
}

// "Inactive" and "Ready" win whatever the flag says. Any other word, unknown ones included, is
// treated like "Active", so "Active" with notified set gives Inactive.
NotifStatus statusFromWord(const QString &word, bool notified)
{
    // The status counts only once "notified" is known: an entry marked as announced counts as
    // retired unless the manager set it back to "Ready".
    if (word == QLatin1String("Inactive"))
        return Inactive;
    if (word == QLatin1String("Ready"))
        return Ready;
    return notified ? Inactive : Active;
}

QString statusWord(NotifStatus status)
{
    switch (status) {
    case Ready: return QStringLiteral("Ready");
    case Inactive: return QStringLiteral("Inactive");
    // Active leaves the switch for the return below, which also gives a value outside the
    // enumerators a valid word.
    case Active: break;
    }
    return QStringLiteral("Active");
}

QString dateText(const QDate &date)
{
    return date.isValid() ? date.toString(Qt::ISODate) : QString(QLatin1String(""));
}

QJsonObject newEntry(const TileData &tile)
{
    QJsonObject entry;
    entry.insert(QLatin1String("id"), tile.id);
    entry.insert(QLatin1String("title"), tile.title);
    entry.insert(QLatin1String("customTitle"), tile.customTitle);
    entry.insert(QLatin1String("tmdbId"), tile.tmdbId);
    entry.insert(QLatin1String("mediaType"), tile.mediaType);
    entry.insert(QLatin1String("tmdbUrl"), tile.tmdbUrl);
    entry.insert(QLatin1String("statusLabel"), tile.statusLabel);
    entry.insert(QLatin1String("rawDateText"), tile.rawDateText);
    entry.insert(QLatin1String("dateDisplay"), tile.dateDisplay);
    entry.insert(QLatin1String("customDateStr"), tile.customDateStr);
    entry.insert(QLatin1String("targetDate"), dateText(tile.targetDate));
    entry.insert(QLatin1String("customDate"), dateText(tile.customDate));
    entry.insert(QLatin1String("airTime"), tile.airTime.isValid()
                                               ? tile.airTime.toString(QStringLiteral("HH:mm"))
                                               : QString(QLatin1String("")));
    // The reverse of the reading in tileFromEntry: 09:05 is stored as 9 * 60 + 5 = 545, and an
    // invalid time as -1, which reads back as no time.
    entry.insert(QLatin1String("customAirMins"),
                 tile.customAirTime.isValid()
                     ? tile.customAirTime.hour() * 60 + tile.customAirTime.minute()
                     : -1);
    entry.insert(QLatin1String("imagePath"), tile.imagePath);
    entry.insert(QLatin1String("notified"), tile.notified);
    entry.insert(QLatin1String("notifStatus"), statusWord(tile.notifStatus));
    return entry;
}

} // namespace TileJson
