#include "tilefilekeeper.h"

#include <QDateTime>
#include <QDebug>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

std::atomic<int> atWork{0};

} // namespace

/// What the worker and this object share. The queue and the flags are guarded by the mutex; the
/// remembered version is the worker's alone.
struct TileFileKeeper::Shared
{
    struct Piece
    {
        /// Runs on the worker; returns the call that hands its result back.
        std::function<std::function<void()>(Shared &)> run;
        bool isWriteBack = false;
    };

    std::mutex mutex;
    std::condition_variable workArrived;
    std::condition_variable pieceDone;
    std::deque<Piece> queue;
    /// Write-backs asked for and not done yet, the one at work included.
    int writeBacksLeft = 0;
    bool stopping = false;
    /// Null once the keeper is gone: results then go nowhere.
    TileFileKeeper *keeper = nullptr;
    std::atomic<int> reads{0};

    // The worker's own.
    Platform::FileVersion version;
    /// The version's times lay too close to the moment it was read to tell a later change.
    bool racy = true;
    bool remembers = false;
    TileSnapshot remembered;

    /// Runs the pieces in order until the keeper stops it.
    void work();
    /// Runs one piece on the worker and hands its result back.
    void runPiece(Piece piece);
    std::function<void()> loadPiece(Look look, const Loaded &loaded);
};

void TileFileKeeper::Shared::work()
{
    for (;;) {
        Piece piece;
        {
            std::unique_lock<std::mutex> lock(mutex);
            workArrived.wait(lock, [this] { return stopping || !queue.empty(); });
            if (stopping)
                return;
            piece = std::move(queue.front());
            queue.pop_front();
        }
        runPiece(std::move(piece));
    }
}

void TileFileKeeper::Shared::runPiece(Piece piece)
{
    ++atWork;
    std::function<void()> handBack = piece.run(*this);
    --atWork;
    const std::lock_guard<std::mutex> lock(mutex);
    if (piece.isWriteBack) {
        --writeBacksLeft;
        pieceDone.notify_all();
    }
    if (keeper && !stopping)
        QMetaObject::invokeMethod(
            keeper,
            [keeper = keeper, handBack = std::move(handBack)] {
                --keeper->outstanding;
                handBack();
            },
            Qt::QueuedConnection);
}

std::function<void()> TileFileKeeper::Shared::loadPiece(Look look, const Loaded &loaded)
{
    const JsonManager &files = JsonManager::instance();
    // An unchanged file costs a look at its version: the tiles remembered decide.
    if (look == Look::IfChanged && remembers && !racy &&
        Platform::fileVersion(files.dataFilePath()) == version)
        return [loaded, snapshot = remembered] { loaded(snapshot); };

    // What was remembered goes first, so that a large file is not held parsed twice.
    remembers = false;
    remembered = TileSnapshot();
    Platform::FileVersion read;
    const TileSnapshot snapshot = files.loadSnapshot(&read);
    if (read.isValid())
        ++reads;
    remembers = snapshot.fromFile && read.isValid();
    remembered = remembers ? snapshot : TileSnapshot();
    if (remembers) {
        version = read;
        // A change in the same tick of the file system's clock, or within the 2 s a FAT disk
        // keeps, leaves the times as they were: such a version is read again at the next look.
        const qint64 readAtNs = QDateTime::currentMSecsSinceEpoch() * 1000000;
        racy = readAtNs - std::max(read.modifiedNs, read.changedNs) < twoSecondsNs;
    }
    return [loaded, snapshot] { loaded(snapshot); };
}

TileFileKeeper::TileFileKeeper(QObject *parent)
    : QObject(parent), shared(std::make_shared<Shared>())
{
    shared->keeper = this;
    try {
        std::thread([shared = shared] { shared->work(); }).detach();
    } catch (const std::system_error &error) {
        // Without a thread of its own the work is done on the caller's, as it was before.
        qWarning() << "[TrayApp] No thread for the tile file's work:" << error.what();
        shared->stopping = true;
    }
}

TileFileKeeper::~TileFileKeeper()
{
    const std::lock_guard<std::mutex> lock(shared->mutex);
    shared->keeper = nullptr;
    shared->stopping = true;
    shared->queue.clear();
    shared->workArrived.notify_all();
}

void TileFileKeeper::load(Look look, Loaded loaded)
{
    ask([look, loaded = std::move(loaded)](Shared &s) { return s.loadPiece(look, loaded); }, false);
}

void TileFileKeeper::save(const TileSnapshot &snapshot, const QSet<QString> &advancedIds,
                          Saved saved)
{
    ask(
        [snapshot, advancedIds, saved = std::move(saved)](Shared &s) -> std::function<void()> {
            // The remembered tiles are not needed while writing; the file written is read at
            // the next look, which the two-second rule asks for anyway.
            s.remembers = false;
            s.remembered = TileSnapshot();
            QList<bool> landed;
            JsonManager::instance().saveSnapshot(snapshot, advancedIds, &landed);
            return [saved, landed] { saved(landed); };
        },
        true);
}

void TileFileKeeper::ask(std::function<std::function<void()>(Shared &)> piece, bool isWriteBack)
{
    ++outstanding;
    Shared::Piece next{std::move(piece), isWriteBack};
    bool queued = false;
    {
        const std::lock_guard<std::mutex> lock(shared->mutex);
        if (isWriteBack)
            ++shared->writeBacksLeft;
        if (!shared->stopping) {
            shared->queue.push_back(std::move(next));
            queued = true;
        }
    }
    // Woken once the lock is let go, so that the worker does not wake only to wait for it.
    if (queued) {
        shared->workArrived.notify_one();
        return;
    }
    // No worker: done here, its result still handed back later.
    std::function<void()> handBack = next.run(*shared);
    if (isWriteBack)
        --shared->writeBacksLeft;
    QMetaObject::invokeMethod(
        this,
        [this, handBack = std::move(handBack)] {
            --outstanding;
            handBack();
        },
        Qt::QueuedConnection);
}

bool TileFileKeeper::finishWriteBacks(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(shared->mutex);
    // Loads still waiting would only delay the write-backs behind them.
    shared->queue.erase(std::remove_if(shared->queue.begin(), shared->queue.end(),
                                       [](const Shared::Piece &p) { return !p.isWriteBack; }),
                        shared->queue.end());
    return shared->pieceDone.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                      [this] { return shared->writeBacksLeft == 0; });
}

int TileFileKeeper::piecesAtWork()
{
    return atWork;
}

int TileFileKeeper::readsForTesting() const
{
    return shared->reads;
}
