#pragma once

#include <string>

namespace Platform {

/// The name of the notifier in the session's namespace of kernel objects
/// ("Local\CaddelowNotifier"; a sandboxed test process adds its sandbox's name), followed by
/// `suffix`. The installer's helper opens the same names to reach a running notifier.
std::wstring instanceObjectName(const std::wstring &suffix = std::wstring());

} // namespace Platform
