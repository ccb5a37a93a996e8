#pragma once

/// The notifier's version, equal to the file and product version of the executable.
inline constexpr char CaddelowVersion[] = "5.4.32";
