/*
 * Keeps one process-wide folder path in a function-local static, built on first use and empty
 * until set.
 */
#include "sandbox.h"

#include "platform.h"

namespace Platform {

namespace {

QString &storedSandboxFolder()
{
    static QString folder;
    return folder;
}

} // namespace

void setSandboxFolder(const QString &folder)
{
    storedSandboxFolder() = folder;
}

const QString &sandboxFolder()
{
    return storedSandboxFolder();
}

} // namespace Platform
