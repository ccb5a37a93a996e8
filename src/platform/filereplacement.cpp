/*
 * Holds the platform-independent part of a replacement: which file is really replaced, the wording
 * of a failure, and a process-wide observer through which a test can make a chosen step fail.
 */
#include "filereplacement.h"

#include <QFileInfo>

namespace {

// Made at first use and returned by reference, so that the setter and every replacement share one
// observer.
std::function<int(FileReplacement::Step, const QString &)> &stepObserver()
{
    static std::function<int(FileReplacement::Step, const QString &)> observer;
    return observer;
}

QString stepName(FileReplacement::Step step)
{
    switch (step) {
    case FileReplacement::Step::Create: return QStringLiteral("create");
    case FileReplacement::Step::Write: return QStringLiteral("write");
    case FileReplacement::Step::Sync: return QStringLiteral("sync");
    case FileReplacement::Step::Name: return QStringLiteral("name");
    case FileReplacement::Step::Close: return QStringLiteral("close");
    case FileReplacement::Step::Rename: return QStringLiteral("rename");
    case FileReplacement::Step::SyncRename: return QStringLiteral("sync of the rename");
    }
    return QString();
}

} // namespace

void FileReplacement::setStepObserverForTesting(std::function<int(Step, const QString &)> observer)
{
    stepObserver() = std::move(observer);
}

bool FileReplacement::observed(Step step, const QString &path)
{
    if (!stepObserver())
        return true;
    // An observer's error goes through fail() like a real one, so the same clean-up runs: 0
    // passes, ENOSPC after Write makes prepare return false.
    const int error = stepObserver()(step, path);
    return error == 0 || fail(step, error);
}

QString FileReplacement::replacedFile(const QString &path)
{
    const QString real = QFileInfo(path).canonicalFilePath();
    // The canonical path is empty for a file that does not exist yet; the absolute path then
    // stands in.
    return real.isEmpty() ? QFileInfo(path).absoluteFilePath() : real;
}

// Meaningful only after a step failed: until then the step reads as "create" and the error text is
// empty.
QString FileReplacement::failure() const
{
    return stepName(m_failedStep) + QStringLiteral(" failed: ") + m_errorText;
}
