#pragma once

#include <string>

namespace Platform {

/// The name of this user's notifier in the session's namespace of kernel objects
/// ("Local\CaddelowNotifier-<user name>"), followed by `suffix`. The installer builds the same
/// names to reach a running notifier.
std::wstring instanceObjectName(const std::wstring &suffix = std::wstring());

} // namespace Platform
