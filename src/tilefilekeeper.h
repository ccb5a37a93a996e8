#pragma once

#include "jsonmanager.h"

#include <QList>
#include <QObject>
#include <QSet>

#include <functional>
#include <memory>

/// The tile file's work, done away from the caller's thread so that a slow disk or a share that
/// stops answering never holds up the tray: reading and parsing the file, and writing the
/// notifier's members back (JsonManager). One piece of work at a time, in the order asked; each
/// result comes back as a call on this object's thread, in the same order, never from within
/// the call that asked for it.
///
/// It also remembers what identified the version of the file it last parsed (see
/// Platform::FileVersion), so that a look that may skip an unchanged file reads no byte of it.
/// A version whose modification or change time lies within twoSecondsNs of the moment it was
/// read may still change without showing it (a write in the same tick of the file system's
/// clock, or a file system that keeps times to 2 s), and is read again at the next look.
class TileFileKeeper : public QObject
{
public:
    /// Whether a load may be served by the tiles of the version remembered.
    enum class Look
    {
        /// Read only when the file's version is not the one remembered (the minute's look).
        IfChanged,
        /// Always read (the manager's "REFRESH" and "TEST:", the menu's "Refresh").
        Always
    };
    using Loaded = std::function<void(const TileSnapshot &snapshot)>;
    /// For each tile of the snapshot, whether its members are in the file now.
    using Saved = std::function<void(const QList<bool> &landed)>;

    explicit TileFileKeeper(QObject *parent = nullptr);
    /// Drops the work not started; a piece still at work (the file system may never answer) is
    /// left to end on its own, and its result goes nowhere.
    ~TileFileKeeper() override;

    /// The file's tiles, handed to `loaded`.
    void load(Look look, Loaded loaded);
    /// Merges the notifier's members of `snapshot` (and the dates of `advancedIds`) into the
    /// file (JsonManager::saveSnapshot); `saved` hears what landed.
    void save(const TileSnapshot &snapshot, const QSet<QString> &advancedIds, Saved saved);

    /// True when every piece asked for has handed back its result.
    bool isIdle() const { return outstanding == 0; }

    /// Waits up to `timeoutMs` for the write-backs asked for to be done, for the end of the
    /// notifier: their results are not handed back. Loads still waiting are dropped. True when
    /// none is left.
    bool finishWriteBacks(int timeoutMs);

    static constexpr qint64 twoSecondsNs = 2'000'000'000;

    /// The pieces at work now on the worker of any keeper, those whose keeper is gone included:
    /// at the end of the process one may still be held in a file call.
    static int piecesAtWork();

    /// For tests: how many times the file's bytes were read since the start.
    int readsForTesting() const;

private:
    struct Shared;
    /// Hands `piece` to the worker; it runs there and returns the call that takes its result back.
    void ask(std::function<std::function<void()>(Shared &)> piece, bool isWriteBack);

    std::shared_ptr<Shared> shared;
    int outstanding = 0;
};
