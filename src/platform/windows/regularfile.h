#pragma once

// What the Windows side of Platform::readRegularFile shows the tests.

namespace WinFiles {

/// How often Platform::readRegularFile has asked the file system about a path in this process
/// (for its attributes, or to open it): none for a path it refuses by its form alone.
int regularFileQuestions();

} // namespace WinFiles
