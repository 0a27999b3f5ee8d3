// The live map's page, its style and its script: the files of page/
// (map.html, map.css, map.js), built into the program by CMake
// (cmake/embed_files.cmake). The page holds kMapPageConfig once, where
// the server puts its configuration, a JSON object:
// {"tiles":TEMPLATE,"attribution":HTML,"fade":MINUTES,"symbols":INDEX}
// (INDEX: symbols.h's, or null).
#pragma once

#include <cstddef>

inline constexpr char kMapPageConfig[] = "@CONFIG@";

extern const char kMapPage[];  // page/map.html, served as /
extern const std::size_t kMapPageLength;
extern const char kMapStyle[];  // page/map.css, served as /map.css
extern const std::size_t kMapStyleLength;
extern const char kMapScript[];  // page/map.js, served as /map.js
extern const std::size_t kMapScriptLength;
