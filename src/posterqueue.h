#pragma once

#include <QDeadlineTimer>
#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>

/// The announcements that wait for their posters. Each poster is loaded on a thread of its own,
/// away from the GUI thread; the announcements leave in the order they were asked for, each
/// with its poster, or with a null image when the poster was refused or was not ready within
/// timeLimitMs of the request. A load that never returns (a share whose server does not answer)
/// holds up neither the announcements after it nor the notifier's end.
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

    /// The longest an announcement waits for its poster.
    static constexpr int timeLimitMs = 2000;
    /// Posters loaded at once.
    static constexpr int maxLoading = 4;
    /// Loading threads alive at once, those given up on included; beyond that, and beyond
    /// maxWaiting posters waiting for a thread, announcements go without their posters.
    static constexpr int maxThreads = 16;
    static constexpr int maxWaiting = 64;

private:
    struct Job;
    struct Mailbox;

    void startLoads();
    void onLoaded(const std::shared_ptr<Job> &job, const QImage &image);
    void scheduleShow();
    void showReady();

    Load load;
    /// Every announcement not shown yet, in order.
    std::deque<std::shared_ptr<Job>> pending;
    /// Those whose poster waits for a loading thread.
    std::deque<std::shared_ptr<Job>> waiting;
    int loading = 0;
    int threads = 0;
    bool showScheduled = false;
    /// Wakes the queue when the first announcement's time is up.
    QTimer timeLimit;
    /// Where the loading threads leave their posters; outlives this object while they run.
    std::shared_ptr<Mailbox> mailbox;
};
