// The map's files beside the program, as the zip unpacks them:
// posbeam-monitor.exe, leaflet\ and symbols\ in one folder.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "monitor/data_folders.h"
#include "monitor/monitor.h"
#include "monitor/monitor_text.h"

namespace {

// Names a folder beside the running program by cutting its own path at the last backslash and
// adding the given name. Both public functions differ only in that name.
Result beside_the_program(const char *name, char (&out)[kDataFolderCapacity]) {
    char program[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, program, sizeof program);
    // A return value as large as the buffer means that the path was cut.
    if (n == 0 || n >= sizeof program) {
        monitor_complain(monitor_text::kProgramFolderUnknown, GetLastError());
        return Result::kFailed;
    }
    char *slash = std::strrchr(program, '\\');
    const int folder = slash != nullptr ? static_cast<int>(slash - program) : 0;
    // The precision drops the program's name: for C:\map\posbeam-monitor.exe, folder is 6 and the
    // result is C:\map\leaflet.
    if (std::snprintf(out, sizeof out, "%.*s\\%s", folder, program, name) >=
        static_cast<int>(sizeof out)) {
        monitor_complain(monitor_text::kLeafletPathTooLong, program);
        return Result::kFailed;
    }
    return Result::kOk;
}

}  // namespace

Result default_leaflet_folder(char (&out)[kDataFolderCapacity]) {
    return beside_the_program("leaflet", out);
}

Result default_symbols_folder(char (&out)[kDataFolderCapacity]) {
    return beside_the_program("symbols", out);
}
