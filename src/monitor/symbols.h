// The APRS symbols the map draws, from Xastir's symbols.dat (Debian's
// xastir-data keeps it in /usr/share/xastir/symbols): a picture of 20 by
// 20 pixels for each symbol of the primary (/) and alternate (\) tables
// that has one, and for each overlay character (its table #), one letter
// a pixel. Read once at the start, as the Leaflet files are, and made
// into one sprite sheet, a PNG, with the index the page finds each
// picture's cell by.
//
//   symbols.dat --symbols_make--> SymbolSheet: the PNG (/symbols.png) and
//                                 the page's index of it
#pragma once

#include <cstddef>
#include <string>

#include "result.h"

// Where the monitor looks for symbols.dat unless --symbols names a folder.
constexpr char kSymbolsFileName[] = "symbols.dat";
// The file Debian ships is about 100 KB: one far larger is not that file.
constexpr std::size_t kSymbolsFileMaxBytes = 1024 * 1024;

constexpr int kSymbolPixels = 20;
constexpr int kSymbolSheetColumns = 16;
// A symbol's description as the index keeps it; a longer one is cut.
constexpr std::size_t kSymbolNameCapacity = 64;

struct SymbolSheet {
    std::string png;  // the sheet; empty: no symbols, the page shows their characters
    // The page's index, a JSON object (null when there are no symbols):
    //   {"size":20,"columns":16,"cells":{"/>":[29,"Car (SSID -9)",1],"#3":[170,"",0],...}}
    // keyed by the table and code ("#" and the character for an overlay),
    // each the picture's cell (left to right, then top to bottom), the
    // file's description and 1 when the picture faces left (a vehicle,
    // which the page turns to face its course).
    std::string index;
};

// Reads the text of a symbols.dat into `sheet`. kFailed, with why in
// `reason` (the line it is on), when the text is not of that form or
// holds no picture of the tables the map uses.
Result symbols_make(const char *text, std::size_t length, SymbolSheet *sheet, char *reason,
                    std::size_t capacity);

// No symbols: the page shows each symbol's characters.
void symbols_none(SymbolSheet *sheet);
