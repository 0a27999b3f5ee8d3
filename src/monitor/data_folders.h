// Where the map's files are read from when no option names a folder:
// Leaflet's (--leaflet) and the APRS symbols' symbols.dat (--symbols).
// On Linux, where the system keeps them (Debian's libjs-leaflet and
// xastir-data, fixed at build time); on Windows, the folders "leaflet" and
// "symbols" beside the program, as the zip unpacks them. One file a
// system defines these.
#pragma once

#include <cstddef>

#include "result.h"

constexpr std::size_t kDataFolderCapacity = 1024;

// kFailed when the folder's name does not fit (said on standard error).
Result default_leaflet_folder(char (&out)[kDataFolderCapacity]);
Result default_symbols_folder(char (&out)[kDataFolderCapacity]);
