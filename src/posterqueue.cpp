#include "posterqueue.h"

#include <QDebug>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

/// The loading threads of every queue that have not returned.
std::atomic<int> &runningReads()
{
    static std::atomic<int> count{0};
    return count;
}

} // namespace

struct PosterQueue::Job
{
    QString path;
    Show show;
    QDeadlineTimer deadline;
    bool done = false;
    QImage image;
};

/// One read of one file, shared by the announcements that asked for it while it ran.
struct PosterQueue::Read
{
    QString path;
    std::vector<std::shared_ptr<Job>> jobs;
    bool started = false;
    /// Ran past its time: counts no longer as loading, and the file is not read again.
    bool stuck = false;
    QDeadlineTimer deadline;

    bool wanted() const
    {
        return std::any_of(jobs.cbegin(), jobs.cend(), [](const auto &job) { return !job->done; });
    }
};

struct PosterQueue::Mailbox
{
    std::mutex mutex;
    /// Null once the queue is gone.
    PosterQueue *queue = nullptr;
};

PosterQueue::PosterQueue(Load loadPoster, QObject *parent)
    : QObject(parent), load(std::move(loadPoster)), mailbox(std::make_shared<Mailbox>())
{
    mailbox->queue = this;
    timeLimit.setSingleShot(true);
    connect(&timeLimit, &QTimer::timeout, this, &PosterQueue::showReady);
}

PosterQueue::~PosterQueue()
{
    // The threads still loading are left to end on their own: one may never return.
    const std::lock_guard<std::mutex> lock(mailbox->mutex);
    mailbox->queue = nullptr;
}

int PosterQueue::readsRunning()
{
    return runningReads().load();
}

void PosterQueue::enqueue(const QString &path, Show show)
{
    auto job = std::make_shared<Job>();
    job->path = path;
    job->show = std::move(show);
    job->deadline = QDeadlineTimer(timeLimitMs, Qt::PreciseTimer);
    pending.push_back(job);
    if (path.isEmpty() || stuck.contains(path)) {
        job->done = true; // a file whose read hangs goes without its poster at once
    } else if (const auto read = reads.value(path)) {
        read->jobs.push_back(job); // waits for the read that runs
    } else {
        // Places are kept by the reads still wanted: one whose announcements all went keeps none.
        waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                     [this](const std::shared_ptr<Read> &r) {
                                         if (r->wanted())
                                             return false;
                                         reads.remove(r->path);
                                         return true;
                                     }),
                      waiting.end());
        if (int(waiting.size()) >= maxWaiting) {
            job->done = true;
        } else {
            auto fresh = std::make_shared<Read>();
            fresh->path = path;
            fresh->jobs.push_back(job);
            reads.insert(path, fresh);
            waiting.push_back(fresh);
        }
    }
    startReads();
    scheduleShow();
}

void PosterQueue::startReads()
{
    while (!waiting.empty() && loading < maxLoading && int(stuck.size()) < maxStuck) {
        const std::shared_ptr<Read> read = waiting.front();
        waiting.pop_front();
        if (!read->wanted()) { // every announcement that asked went meanwhile
            reads.remove(read->path);
            continue;
        }
        ++runningReads();
        try {
            std::thread([box = mailbox, load = load, path = read->path] {
                const QImage image = load(path);
                const std::lock_guard<std::mutex> lock(box->mutex);
                if (box->queue)
                    QMetaObject::invokeMethod(
                        box->queue,
                        [queue = box->queue, path, image] { queue->onRead(path, image); },
                        Qt::QueuedConnection);
                --runningReads();
            }).detach();
        } catch (const std::system_error &error) {
            --runningReads();
            qWarning() << "[TrayApp] No thread to load a poster:" << error.what();
            for (const auto &job : read->jobs)
                job->done = true;
            reads.remove(read->path);
            continue;
        }
        read->started = true;
        read->deadline = QDeadlineTimer(timeLimitMs, Qt::PreciseTimer);
        ++loading;
    }
    armTimeLimit();
}

void PosterQueue::onRead(const QString &path, const QImage &image)
{
    const std::shared_ptr<Read> read = reads.take(path);
    if (!read)
        return;
    if (read->stuck) {
        stuck.remove(path);
        qDebug() << "[TrayApp] A poster read that hung has returned:" << path;
    } else {
        --loading;
    }
    for (const auto &job : read->jobs) {
        if (!job->done) {
            job->done = true;
            job->image = image;
        }
    }
    startReads();
    scheduleShow();
}

void PosterQueue::markStuckReads()
{
    for (const std::shared_ptr<Read> &read : std::as_const(reads)) {
        if (!read->started || read->stuck || !read->deadline.hasExpired())
            continue;
        // Its place goes to a file that answers; a second reader of the file would only wait
        // behind the first, where the kernel may not even let it be killed.
        read->stuck = true;
        --loading;
        stuck.insert(read->path);
        qDebug() << "[TrayApp] Poster read hangs; the file is not read again until it returns:"
                 << read->path;
    }
}

void PosterQueue::armTimeLimit()
{
    qint64 next = -1;
    const auto earliest = [&next](const QDeadlineTimer &deadline) {
        const qint64 left = std::max<qint64>(deadline.remainingTime(), 0);
        next = next < 0 ? left : std::min(next, left);
    };
    if (!pending.empty() && !pending.front()->done)
        earliest(pending.front()->deadline);
    for (const std::shared_ptr<Read> &read : std::as_const(reads)) {
        if (read->started && !read->stuck)
            earliest(read->deadline);
    }
    if (next < 0)
        timeLimit.stop();
    else
        timeLimit.start(int(next));
}

void PosterQueue::scheduleShow()
{
    if (showScheduled || pending.empty())
        return;
    showScheduled = true;
    QMetaObject::invokeMethod(this, &PosterQueue::showReady, Qt::QueuedConnection);
}

void PosterQueue::showReady()
{
    showScheduled = false;
    markStuckReads();
    startReads();
    if (pending.empty())
        return;
    const std::shared_ptr<Job> job = pending.front();
    if (!job->done) {
        if (!job->deadline.hasExpired())
            return; // armed by startReads
        // Shown without its poster; its read, if it runs, still serves the others that wait.
        job->done = true;
        qDebug() << "[TrayApp] Poster not ready in time:" << job->path;
    }
    pending.pop_front();
    armTimeLimit();
    const Show show = std::move(job->show);
    const QImage image = std::move(job->image);
    // One announcement per pass of the event loop: the next client's command is heard between.
    scheduleShow();
    show(image);
}
