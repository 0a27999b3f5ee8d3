// The live map's page, in two parts around its configuration (a JSON
// object: {"tiles":TEMPLATE,"attribution":HTML,"fade":MINUTES}), and the script it runs
// (served as /map.js).
#pragma once

extern const char kMapPageHead[];
extern const char kMapPageTail[];
extern const char kMapScript[];
