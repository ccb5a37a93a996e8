/*
 * Classifies one channel line, leaving the kind Unknown unless it matches.
 */
#include "command.h"

Command parseCommand(const QString &trimmedLine)
{
    Command command;
    if (trimmedLine == QLatin1String("REFRESH")) {
        command.kind = Command::Refresh;
    } else if (trimmedLine.startsWith(QLatin1String("TEST:"))) {
        command.kind = Command::Test;
        // A bare "TEST:" gives an empty id.
        command.id = trimmedLine.mid(5);
    }
    return command;
}
