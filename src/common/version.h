// The release both programs say they are (posbeam's banner,
// posbeam-monitor --version); the Debian package adds the commit to it.
#pragma once

inline constexpr char kVersion[] = "0.1.0";
