#pragma once

#include <QString>

/// One line of the manager's command channel.
struct Command
{
    enum Kind
    {
        Unknown,
        Refresh,
        Test
    };
    Kind kind = Unknown;
    /// For Test: the tile id, everything after "TEST:" unchanged.
    QString id;
};

/// The command a line holds once white space is trimmed from both ends (case-sensitive).
Command parseCommand(const QString &trimmedLine);
