#include "posterqueue.h"

#include <QDebug>

#include <mutex>
#include <system_error>
#include <thread>

struct PosterQueue::Job
{
    QString path;
    Show show;
    QDeadlineTimer deadline;
    bool started = false;
    bool done = false;
    /// Its time ran out while its thread still loads: that thread no longer counts as loading.
    bool givenUp = false;
    QImage image;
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

void PosterQueue::enqueue(const QString &path, Show show)
{
    auto job = std::make_shared<Job>();
    job->path = path;
    job->show = std::move(show);
    job->deadline = QDeadlineTimer(timeLimitMs, Qt::PreciseTimer);
    if (path.isEmpty() || int(waiting.size()) >= maxWaiting)
        job->done = true;
    else
        waiting.push_back(job);
    pending.push_back(job);
    startLoads();
    scheduleShow();
}

void PosterQueue::startLoads()
{
    while (!waiting.empty() && loading < maxLoading && threads < maxThreads) {
        const std::shared_ptr<Job> job = waiting.front();
        waiting.pop_front();
        if (job->done)
            continue; // its time ran out while it waited
        try {
            std::thread([box = mailbox, load = load, job] {
                const QImage image = load(job->path);
                const std::lock_guard<std::mutex> lock(box->mutex);
                if (box->queue)
                    QMetaObject::invokeMethod(
                        box->queue,
                        [queue = box->queue, job, image] { queue->onLoaded(job, image); },
                        Qt::QueuedConnection);
            }).detach();
        } catch (const std::system_error &error) {
            qWarning() << "[TrayApp] No thread to load a poster:" << error.what();
            job->done = true;
            continue;
        }
        job->started = true;
        ++loading;
        ++threads;
    }
}

void PosterQueue::onLoaded(const std::shared_ptr<Job> &job, const QImage &image)
{
    --threads;
    if (!job->givenUp) {
        --loading;
        job->done = true;
        job->image = image;
    }
    startLoads();
    scheduleShow();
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
    if (pending.empty()) {
        timeLimit.stop();
        return;
    }
    const std::shared_ptr<Job> job = pending.front();
    if (!job->done) {
        if (!job->deadline.hasExpired()) {
            timeLimit.start(int(std::max<qint64>(job->deadline.remainingTime(), 0)));
            return;
        }
        // Shown without its poster; a thread still loading it gives its place to the next.
        job->done = true;
        if (job->started) {
            job->givenUp = true;
            --loading;
        }
        qDebug() << "[TrayApp] Poster not ready in time:" << job->path;
    }
    pending.pop_front();
    startLoads();
    const Show show = std::move(job->show);
    const QImage image = std::move(job->image);
    // One announcement per pass of the event loop: the next client's command is heard between.
    scheduleShow();
    show(image);
}
