/*
 * Builds the text of an autostart entry in two layers: the executable is first quoted as an Exec
 * argument, then escaped like the other values as a string. The order matters, because a reader
 * undoes the string escapes before it splits the command line.
 */
#include "desktopentry.h"

namespace DesktopEntry {

QString escapeValue(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\r': out += QLatin1String("\\r"); break;
        default: out += c;
        }
    }
    return out;
}

QString quoteExecArgument(const QString &argument)
{
    // Inside double quotes only ", `, $ and \ need a backslash; % is a field code anywhere and
    // is doubled. The result is a string value, so escapeValue is applied on top.
    QString quoted = QStringLiteral("\"");
    // For example, a$b% becomes "a\$b%%" here, and escapeValue then doubles the backslash to give
    // "a\\$b%%" in the file.
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return quoted;
}

QByteArray autostartEntry(const QString &name, const QString &comment, const QString &executable,
                          const QString &workingDirectory)
{
    // The four values are filled in by one arg() call, so a "%2" inside a name or path is not
    // taken for a placeholder.
    const QString entry =
        QStringLiteral("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=%1\n"
                       "Comment=%2\n"
                       "Exec=%3\n"
                       "Path=%4\n")
            .arg(escapeValue(name), escapeValue(comment),
                 escapeValue(quoteExecArgument(executable)), escapeValue(workingDirectory));
    return entry.toUtf8();
}

} // namespace DesktopEntry
