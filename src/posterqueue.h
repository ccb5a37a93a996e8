#pragma once

#include <QDeadlineTimer>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>

/// The announcements that wait for their posters. Each poster file is read on a thread of its
/// own, away from the GUI thread, and only once at a time: the announcements that ask for a
/// file being read wait for that read. They leave in the order they were asked for, each with
/// its poster, or with a null image when the poster was refused or was not ready within
/// timeLimitMs of the request. A read that never returns (a share whose server does not answer)
/// holds up neither the announcements after it nor the notifier's end; its file is not read
/// again until it returns, and takes no place of a file that answers.
class PosterQueue : public QObject
{
    Q_OBJECT

public:
    using Load = std::function<QImage(const QString &path)>;
    using Show = std::function<void(const QImage &poster)>;

    /// `load` runs on the loading threads and must be safe to run on several at once.
    explicit PosterQueue(Load load, QObject *parent = nullptr);
    ~PosterQueue() override;

    /// Loads the poster at `path` (none when empty) and then calls `show` with it on this
    /// object's thread, after every announcement asked for before: never from within this call.
    void enqueue(const QString &path, Show show);

    /// True when no announcement waits.
    bool isEmpty() const { return pending.empty(); }

    /// The reads of every queue whose thread has not returned, those given up on included.
    static int readsRunning();

    /// The longest an announcement waits for its poster, and the longest a read counts as one
    /// that answers.
    static constexpr int timeLimitMs = 2000;
    /// Files read at once within their time.
    static constexpr int maxLoading = 4;
    /// Reads past their time that have not returned, each of another file; beyond that, and
    /// beyond maxWaiting files waiting for a thread, announcements go without their posters.
    static constexpr int maxStuck = 64;
    static constexpr int maxWaiting = 64;

private:
    struct Job;
    struct Read;
    struct Mailbox;

    void startReads();
    void onRead(const QString &path, const QImage &image);
    /// Reads running past their time count as stuck from now on.
    void markStuckReads();
    void scheduleShow();
    void showReady();
    /// Sets the timer for the next moment a request or a read runs out of time.
    void armTimeLimit();

    Load load;
    /// Every announcement not shown yet, in order.
    std::deque<std::shared_ptr<Job>> pending;
    /// The reads asked for and not returned, by file.
    QHash<QString, std::shared_ptr<Read>> reads;
    /// Those that wait for a thread.
    std::deque<std::shared_ptr<Read>> waiting;
    /// Files whose read ran past its time and has not returned: not read again meanwhile.
    QSet<QString> stuck;
    int loading = 0;
    bool showScheduled = false;
    /// Wakes the queue when the first announcement's time or a read's time is up.
    QTimer timeLimit;
    /// Where the loading threads leave their posters; outlives this object while they run.
    std::shared_ptr<Mailbox> mailbox;
};
