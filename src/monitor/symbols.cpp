// symbols.dat read into a sprite sheet. The file's form: "TABLE c" begins
// a table; "APRS c" (then, from the 20th column, "l" for a picture that
// faces left, and the symbol's description) begins a symbol of that
// table, whose picture is the next 20 lines, 20 letters each, a letter a
// pixel; lines that begin with "#" are comments. Letters past the 20th of
// a row are not the picture's.
#include "monitor/symbols.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

#include "common/text_writer.h"
#include "monitor/json_text.h"
#include "monitor/png_image.h"

namespace {

// The colours of the letters. The file does not hold them: its header
// leaves them to Xastir's code, whose symbol reader (draw_symbols.c) gives
// each letter an X11 colour, named here with the value Xastir's own notes
// beside it give. '.' (and any letter not here) is transparent, and so is
// '~', which Xastir draws transparent too.
struct LetterColour {
    char letter;
    PngColour colour;
};
constexpr LetterColour kLetterColours[] = {
    {'q', {0x00, 0x00, 0x00, 0xFF}},  // black
    {'m', {0xFF, 0xFF, 0xFF, 0xFF}},  // white
    {'c', {0xCC, 0xCC, 0xCC, 0xFF}},  // gray80
    {'j', {0xEE, 0x00, 0x00, 0xFF}},  // red2
    {'h', {0x00, 0xBF, 0xFF, 0xFF}},  // deep sky blue
    {'l', {0x00, 0x00, 0xCD, 0xFF}},  // medium blue
    {'k', {0x00, 0xCD, 0x00, 0xFF}},  // green3
    {'g', {0x00, 0x00, 0x8B, 0xFF}},  // blue4
    {'#', {0xFF, 0xFF, 0x00, 0xFF}},  // yellow
    {'p', {0x45, 0x45, 0x45, 0xFF}},  // gray27
    {'i', {0x00, 0x64, 0x00, 0xFF}},  // dark green
    {'n', {0x87, 0x87, 0x87, 0xFF}},  // gray53
    {'a', {0xCD, 0x65, 0x00, 0xFF}},  // dark orange (Xastir's darkorange2, #CD6500)
    {'o', {0x5A, 0x5A, 0x5A, 0xFF}},  // gray35
    {'f', {0xCD, 0x33, 0x33, 0xFF}},  // brown3
    {'b', {0xA0, 0x20, 0xF0, 0xFF}},  // purple
    {'e', {0xFF, 0x40, 0x40, 0xFF}},  // brown1
    {'d', {0xCD, 0x00, 0x00, 0xFF}},  // red3
    {'r', {0x32, 0xCD, 0x32, 0xFF}},  // lime green
};
// The palette: transparent first, then the letters' colours in order.
constexpr std::size_t kPaletteSize = 1 + std::size(kLetterColours);
static_assert(kPaletteSize <= kPngPaletteMax);

std::uint8_t palette_index(char letter) {
    for (std::size_t i = 0; i < std::size(kLetterColours); ++i) {
        if (kLetterColours[i].letter == letter) {
            return static_cast<std::uint8_t>(i + 1);
        }
    }
    return 0;
}

// The tables the map draws from: the primary and the alternate symbols,
// and the overlay characters drawn on an alternate symbol.
constexpr char kTables[] = "/\\#";
// An APRS symbol code, and an overlay character, is a printable ASCII
// character other than the blank.
constexpr char kCodeFirst = '!';
constexpr char kCodeLast = '~';
constexpr std::size_t kCodes = kCodeLast - kCodeFirst + 1;
constexpr std::size_t kCellsMax = (sizeof kTables - 1) * kCodes;
constexpr std::size_t kCellPixels = kSymbolPixels * kSymbolPixels;
// Where the description begins on an "APRS" line, and where the mark of a
// picture that faces left stands.
constexpr std::size_t kFacesLeftColumn = 19;
constexpr std::size_t kNameColumn = 20;

struct Picture {
    char table;
    char code;
    bool faces_left;
    char name[kSymbolNameCapacity];
    std::uint8_t pixels[kCellPixels];
};

// The text's lines, one at a time, without their line ends.
struct Lines {
    std::string_view text;
    std::size_t at;
    long number;  // of the line last taken
    bool next(std::string_view *line) {
        if (at >= text.size()) {
            return false;
        }
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        *line = text.substr(at, end - at);
        if (!line->empty() && line->back() == '\r') {
            line->remove_suffix(1);
        }
        at = end + 1;
        ++number;
        return true;
    }
};

Result refuse(char *reason, std::size_t capacity, long line, const char *why) {
    std::snprintf(reason, capacity, "line %ld: %s", line, why);
    return Result::kFailed;
}

void keep_name(std::string_view line, char (&name)[kSymbolNameCapacity]) {
    std::string_view rest = line.size() > kNameColumn ? line.substr(kNameColumn) : "";
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) {
        rest.remove_prefix(1);
    }
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) {
        rest.remove_suffix(1);
    }
    const std::size_t kept = rest.size() < sizeof name ? rest.size() : sizeof name - 1;
    std::memcpy(name, rest.data(), kept);
    name[kept] = '\0';
}

void put_index_entry(std::string *index, const Picture &p, std::size_t cell) {
    const char key[3] = {p.table, p.code, '\0'};
    char entry[32 + 12 + 6 * kSymbolNameCapacity];
    TextWriter w = text_writer(entry, sizeof entry);
    put_json_string(&w, key);
    put_text(&w, ":[");
    put_unsigned(&w, cell);
    put_char(&w, ',');
    put_json_string(&w, p.name);
    put_text(&w, p.faces_left ? ",1]" : ",0]");
    index->append(entry, w.used);
}

}  // namespace

void symbols_none(SymbolSheet *sheet) {
    sheet->png.clear();
    sheet->index = "null";
}

Result symbols_make(const char *text, std::size_t length, SymbolSheet *sheet, char *reason,
                    std::size_t capacity) {
    symbols_none(sheet);
    std::vector<Picture> pictures;
    pictures.reserve(kCellsMax);
    std::size_t symbols = 0;  // pictures of the / and \ tables
    bool seen[sizeof kTables - 1][kCodes] = {};
    Lines lines{std::string_view(text, length), 0, 0};
    char table = '\0';
    std::string_view line;
    while (lines.next(&line)) {
        if (line.substr(0, 6) == "TABLE ") {
            table = line.size() > 6 ? line[6] : '\0';
            continue;
        }
        if (line.substr(0, 5) != "APRS " || line.size() < 6) {
            continue;  // a comment, or a line of no symbol
        }
        const long begins = lines.number;
        Picture p{};
        p.table = table;
        p.code = line[5];
        p.faces_left = line.size() > kFacesLeftColumn && line[kFacesLeftColumn] == 'l';
        keep_name(line, p.name);
        for (int y = 0; y < kSymbolPixels; ++y) {
            std::string_view row;
            if (!lines.next(&row)) {
                return refuse(reason, capacity, begins, "the file ends in this symbol's picture");
            }
            // A row shorter than the picture (Debian's file has one) is
            // transparent to its end, as Xastir reads it.
            for (std::size_t x = 0; x < row.size() && x < kSymbolPixels; ++x) {
                p.pixels[y * kSymbolPixels + static_cast<int>(x)] = palette_index(row[x]);
            }
        }
        const char *kind = std::strchr(kTables, table);
        if (table == '\0' || kind == nullptr || p.code < kCodeFirst || p.code > kCodeLast) {
            continue;  // a table the map does not draw from
        }
        bool &had = seen[kind - kTables][p.code - kCodeFirst];
        if (!had) {  // the first picture of a symbol is the one kept
            had = true;
            pictures.push_back(p);
            symbols += table != '#' ? 1 : 0;
        }
    }
    if (symbols == 0) {
        std::snprintf(reason, capacity, "no APRS symbol of the / or \\ table");
        return Result::kFailed;
    }
    const std::size_t rows = (pictures.size() + kSymbolSheetColumns - 1) / kSymbolSheetColumns;
    const std::size_t width = static_cast<std::size_t>(kSymbolSheetColumns) * kSymbolPixels;
    std::vector<std::uint8_t> image(rows * kSymbolPixels * width, 0);
    sheet->index = "{\"size\":";
    sheet->index += std::to_string(kSymbolPixels);
    sheet->index += ",\"columns\":";
    sheet->index += std::to_string(kSymbolSheetColumns);
    sheet->index += ",\"cells\":{";
    for (std::size_t cell = 0; cell < pictures.size(); ++cell) {
        const Picture &p = pictures[cell];
        const std::size_t left = cell % kSymbolSheetColumns * kSymbolPixels;
        const std::size_t top = cell / kSymbolSheetColumns * kSymbolPixels;
        for (int y = 0; y < kSymbolPixels; ++y) {
            std::memcpy(&image[(top + static_cast<std::size_t>(y)) * width + left],
                        &p.pixels[y * kSymbolPixels], kSymbolPixels);
        }
        if (cell > 0) {
            sheet->index += ',';
        }
        put_index_entry(&sheet->index, p, cell);
    }
    sheet->index += "}}";
    PngColour palette[kPaletteSize] = {{0, 0, 0, 0}};
    for (std::size_t i = 0; i < std::size(kLetterColours); ++i) {
        palette[i + 1] = kLetterColours[i].colour;
    }
    png_write_indexed(image.data(), static_cast<std::uint32_t>(width),
                      static_cast<std::uint32_t>(rows * kSymbolPixels), palette, kPaletteSize,
                      &sheet->png);
    return Result::kOk;
}
