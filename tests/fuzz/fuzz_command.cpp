// Any bytes on the command channel, split into lines as the notifier does.
#include "command.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // split keeps empty pieces and a last piece without a line break, so those are parsed as well.
    for (const QByteArray &raw : bytes.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const Command command = parseCommand(line);
        switch (command.kind) {
        case Command::Refresh:
            if (line != QLatin1String("REFRESH"))
                std::abort();
            break;
        case Command::Test:
            // The id must rebuild the line exactly: "TEST:a b" has to give "a b", with nothing cut
            // or changed.
            if (QLatin1String("TEST:") + command.id != line)
                std::abort();
            break;
        case Command::Unknown:
            // Even a bare "TEST:" must come back as Test, with an empty id.
            if (line == QLatin1String("REFRESH") || line.startsWith(QLatin1String("TEST:")))
                std::abort();
            break;
        }
    }
    return 0;
}
