#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

/// New content for a file, put in its place whole: written to a new file beside it, written out
/// to the disk and closed (prepare), then renamed over it (commit), so that a reader sees the
/// old file or the new one and never a part, and a power cut or a lost write brings back neither
/// a damaged file nor an empty one. The result of every step is checked; a failed step before
/// the rename leaves the file as it was and nothing beside it.
class FileReplacement
{
public:
    /// The steps, in their order.
    enum class Step
    {
        Create,
        Write,
        /// The new file's data and metadata written out to the disk.
        Sync,
        /// The new file given a name beside the old one, where it was made without one.
        Name,
        Close,
        Rename,
        /// The rename itself written out, so that a power cut does not bring the old file back.
        SyncRename
    };

    /// Replaces the file at `path`; a link there stays a link, and its target is replaced.
    explicit FileReplacement(const QString &path);
    /// Removes the new file unless it was put in place.
    ~FileReplacement();
    FileReplacement(const FileReplacement &) = delete;
    FileReplacement &operator=(const FileReplacement &) = delete;

    /// Writes `content` to a new file beside the old one, with the old one's permissions, writes
    /// it out to the disk and closes it. False at the first step that fails, with nothing left.
    bool prepare(const QByteArray &content);
    /// Renames the prepared file over the old one and writes the rename out: nothing slow
    /// happens before the rename. False when a step fails; `replaced` then tells whether the
    /// rename was done (only writing it out failed).
    bool commit();
    /// True once the new file is in place.
    bool replaced() const { return m_replaced; }

    /// The step that failed, and the system's words for its error.
    Step failedStep() const { return m_failedStep; }
    QString errorText() const { return m_errorText; }
    /// The failed step and its error as one short text, for a log line.
    QString failure() const;

    /// For tests: `observer` hears each step right after it was done (the rename: right before),
    /// with the path it concerned (the new file, empty while it has no name; the old file for the
    /// rename; the folder, or the file, written out for the rename); an error number other than 0
    /// in return makes the step count as failed with that error (errno on Linux, a system error
    /// code on Windows). An empty function stops it.
    static void setStepObserverForTesting(std::function<int(Step, const QString &)> observer);

    /// The file that is replaced for `path`: a link's target, so that the link stays a link. The
    /// new file is made beside it, named after it.
    static QString replacedFile(const QString &path);

private:
    bool fail(Step step, int error);
    /// Asks the test's observer about a step that was done; false when it is to count as failed.
    bool observed(Step step, const QString &path);
    void discard();

    QString m_target;
    QString m_temporary;
    struct Handle;
    std::unique_ptr<Handle> m_handle;
    bool m_replaced = false;
    Step m_failedStep = Step::Create;
    QString m_errorText;
};
