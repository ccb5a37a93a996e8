#pragma once

#include <QIcon>

/// The style's media-play icon, shown wherever an image is missing.
QIcon fallbackIcon();

/// The embedded application icon, or the fallback icon when the resource cannot be read.
QIcon applicationIcon();
