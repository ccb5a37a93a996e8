#pragma once

#include <QString>

namespace Platform {

/// The folder a test binary gave setSandboxFolder(); empty in the notifier itself.
const QString &sandboxFolder();

} // namespace Platform
