// The map's files where the system keeps them, named at build time.
#include <cstdio>

#include "monitor/data_folders.h"

static_assert(sizeof POSBEAM_LEAFLET_DIR <= kDataFolderCapacity &&
                  sizeof POSBEAM_SYMBOLS_DIR <= kDataFolderCapacity,
              "the folders named at build time fit their buffers");

Result default_leaflet_folder(char (&out)[kDataFolderCapacity]) {
    std::snprintf(out, sizeof out, "%s", POSBEAM_LEAFLET_DIR);
    return Result::kOk;
}

Result default_symbols_folder(char (&out)[kDataFolderCapacity]) {
    std::snprintf(out, sizeof out, "%s", POSBEAM_SYMBOLS_DIR);
    return Result::kOk;
}
