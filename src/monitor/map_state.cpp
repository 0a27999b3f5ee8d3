// The live map's stations, and their JSON.
#include "monitor/map_state.h"

#include <cstring>

#include "translate/translate.h"

namespace {

// sizeof counts the terminator too, so this takes 4 bytes of a field.
constexpr char kCut[] = "...";

// `text` into a field of `capacity`, or as much as fits and "..." when it
// does not.
void keep_text(const char *text, char *field, std::size_t capacity) {
    // The field must hold at least the 4 bytes of the mark, or the subtraction for a cut text
    // would wrap round. A text exactly as long as the field is cut as well, as its terminator
    // would not fit.
    const std::size_t length = std::strlen(text);
    if (length < capacity) {
        std::memcpy(field, text, length + 1);
        return;
    }
    // With a capacity of 10, a text of 12 characters keeps 6, then the three dots and the
    // terminator fill the field exactly.
    const std::size_t kept = capacity - sizeof kCut;
    std::memcpy(field, text, kept);
    std::memcpy(field + kept, kCut, sizeof kCut);
}

constexpr std::size_t kSlotMask = kMapIndexSlots - 1;
static_assert((kMapIndexSlots & kSlotMask) == 0 && kMapIndexSlots >= 2 * kMapStationsMax,
              "a power of two, at most half full");

// FNV-1a over whether the source is a name and its bytes: the sources
// differ mostly in their last bytes, which it mixes into every bit.
std::uint32_t source_hash(const char *source, bool named) {
    std::uint32_t hash = (2166136261U ^ (named ? 1U : 0U)) * 16777619U;
    for (const char *c = source; *c != '\0'; ++c) {
        hash = (hash ^ static_cast<unsigned char>(*c)) * 16777619U;
    }
    return hash;
}

MapStationLink link_of(std::size_t station) {
    return static_cast<MapStationLink>(station + 1);
}

// The station heard last goes to the newer end of the order.
void push_newest(MapIndex *x, std::size_t station) {
    x->older[station] = x->newest;
    x->newer[station] = 0;
    if (x->newest != 0) {
        x->newer[x->newest - 1] = link_of(station);
    } else {
        x->oldest = link_of(station);
    }
    x->newest = link_of(station);
}

void unlink_order(MapIndex *x, std::size_t station) {
    const MapStationLink older = x->older[station];
    const MapStationLink newer = x->newer[station];
    if (older != 0) {
        x->newer[older - 1] = newer;
    } else {
        x->oldest = newer;
    }
    if (newer != 0) {
        x->older[newer - 1] = older;
    } else {
        x->newest = older;
    }
}

// The first empty slot from the source's home on.
std::size_t free_slot(const MapIndex &x, std::uint32_t hash) {
    std::size_t slot = hash & kSlotMask;
    while (x.slots[slot] != 0) {
        slot = (slot + 1) & kSlotMask;
    }
    return slot;
}

// Takes a station out of the hash table. The stations after it in its
// run of filled slots move back into the gap when their search begins at
// or before it, so every search still ends at the first empty slot.
void erase_slot(MapIndex *x, std::size_t station) {
    std::size_t gap = x->hashes[station] & kSlotMask;
    while (x->slots[gap] != link_of(station)) {
        gap = (gap + 1) & kSlotMask;
    }
    for (std::size_t next = (gap + 1) & kSlotMask; x->slots[next] != 0;
         next = (next + 1) & kSlotMask) {
        const std::size_t home = x->hashes[x->slots[next] - 1] & kSlotMask;
        // How far each is from `home`, going forward: the one in `next`
        // may fill the gap only if its search passes the gap.
        if (((gap - home) & kSlotMask) < ((next - home) & kSlotMask)) {
            x->slots[gap] = x->slots[next];
            gap = next;
        }
    }
    x->slots[gap] = 0;
}

// The station of `source` (with `named`, the object or item of that name),
// or kMapStationsMax when none has it.
std::size_t find_station(const MapState &state, const char *source, bool named,
                         std::uint32_t hash) {
    const MapIndex &x = state.index;
    for (std::size_t slot = hash & kSlotMask; x.slots[slot] != 0; slot = (slot + 1) & kSlotMask) {
        const std::size_t station = x.slots[slot] - 1;
        const Station &s = state.stations[station];
        if (x.hashes[station] == hash && is_named(s.kind) == named &&
            std::strcmp(s.source, source) == 0) {
            return station;
        }
    }
    return kMapStationsMax;
}

Station *find_or_take(MapState *state, const char *source, PositionKind kind,
                      MapEviction *eviction) {
    MapIndex *x = &state->index;
    const std::uint32_t hash = source_hash(source, is_named(kind));
    std::size_t station = find_station(*state, source, is_named(kind), hash);
    if (station < kMapStationsMax) {
        if (x->newest != link_of(station)) {
            unlink_order(x, station);
            push_newest(x, station);
        }
        return &state->stations[station];
    }
    if (x->free_count > 0) {
        station = x->free_places[--x->free_count] - 1u;
    } else if (state->count < kMapStationsMax) {
        station = state->count++;
    } else {
        station = x->oldest - 1u;  // the one heard longest ago
        if (eviction != nullptr) {
            eviction->evicted = true;
            eviction->kind = state->stations[station].kind;
            std::memcpy(eviction->source, state->stations[station].source, sizeof eviction->source);
        }
        erase_slot(x, station);
        unlink_order(x, station);
    }
    x->slots[free_slot(*x, hash)] = link_of(station);
    x->hashes[station] = hash;
    push_newest(x, station);
    Station *slot = &state->stations[station];
    *slot = Station{};
    slot->used = true;
    slot->kind = kind;
    keep_text(source, slot->source, sizeof slot->source);
    return slot;
}

// k counts from the oldest point, 0, and must stay below track_count. With track_start 5, k 17 is
// slot 22 % 20 = 2.
const TrackPoint &point_at(const Station &s, std::size_t k) {
    return s.track[(s.track_start + k) % kTrackPointsMax];
}

// Needs a track that is not empty, or the subtraction wraps round; map_state_add stores a point
// before it returns a station.
const TrackPoint &last_point(const Station &s) {
    return point_at(s, s.track_count - 1);
}

// What both the events and the GeoJSON say of a station; the members
// point into it and into the station. The five every station has, then an
// element's, or an APRS station's five at most.
constexpr std::size_t kStationMembersMax = 10;
struct StationMembers {
    char received[kIsoTimeLength + 1];
    JsonMember members[kStationMembersMax];
    std::size_t count;
};

void station_members(const Station &s, StationMembers *m) {
    format_utc(s.received_s, m->received);
    std::size_t n = 0;
    m->members[n++] = {"source", s.source, 0};
    m->members[n++] = {"kind", position_kind_name(s.kind), 0};
    m->members[n++] = {"header", s.header, 0};
    m->members[n++] = {"received", m->received, 0};
    m->members[n++] = {"frames", nullptr, static_cast<unsigned long long>(s.frames)};
    if (s.kind == PositionKind::kElement) {
        m->members[n++] = {"element", s.element, 0};
    } else {
        if (is_named(s.kind)) {
            m->members[n++] = {"sender", s.sender, 0};
        }
        m->members[n++] = {"symbol", s.symbol, 0};
        if (s.has_course) {
            m->members[n++] = {"course", nullptr, static_cast<unsigned long long>(s.course)};
        }
        if (s.has_speed) {
            m->members[n++] = {"speed", nullptr, static_cast<unsigned long long>(s.speed)};
        }
        m->members[n++] = {"comment", s.comment, 0};
    }
    m->count = n;
}

// What the frame says of its station besides the position.
void take_report(Station *s, const MonitorFrame &frame) {
    s->has_course = false;
    s->has_speed = false;
    s->symbol[0] = '\0';
    s->comment[0] = '\0';
    s->sender[0] = '\0';
    s->element[0] = '\0';
    s->kind = frame.position.kind;
    if (!frame.is_aprs) {
        TextWriter w = text_writer(s->element, sizeof s->element);
        for (std::size_t i = 0; i < frame.information_length && i < kPositionElementLength; ++i) {
            put_hex2(&w, frame.information[i], kLowerHexDigits);
        }
        return;
    }
    const AprsReport &r = frame.aprs;
    if (is_named(s->kind)) {
        keep_text(frame.position.sender, s->sender, sizeof s->sender);
    }
    const AprsPosition &p = r.position;
    if (p.symbol_code != '\0') {
        s->symbol[0] = p.symbol_table;
        s->symbol[1] = p.symbol_code;
        s->symbol[2] = '\0';
    }
    if (p.has_course_speed) {
        // A course of 0 is one the report does not know.
        s->has_course = p.course > 0;
        s->course = p.course;
        s->has_speed = true;
        s->speed = p.speed;
    }
    if (p.comment != nullptr) {
        keep_text(p.comment, s->comment, sizeof s->comment);
    }
}

}  // namespace

std::size_t map_index_home_slot(const char *source, bool named) {
    return source_hash(source, named) & kSlotMask;
}

const Station &map_state_add(MapState *state, const MonitorFrame &frame, WallClock at,
                             MapEviction *eviction) {
    if (eviction != nullptr) {
        eviction->evicted = false;
    }
    const MonitorPosition &position = frame.position;
    Station *s = find_or_take(state, position.source, position.kind, eviction);
    take_report(s, frame);
    char header[kMonitorHeaderCapacity];
    TextWriter w = text_writer(header, sizeof header);
    // The header is the sender's: an object's own name is no station's.
    put_text(&w, position.sender[0] != '\0' ? position.sender : position.source);
    put_char(&w, '>');
    put_text(&w, position.destination);
    if (position.path[0] != '\0') {
        put_char(&w, ',');
        put_text(&w, position.path);
    }
    keep_text(header, s->header, sizeof s->header);
    s->received_s = at.seconds;
    ++s->frames;
    const TrackPoint point{position.latitude_units, position.longitude_units};
    if (s->track_count < kTrackPointsMax) {
        s->track[(s->track_start + s->track_count++) % kTrackPointsMax] = point;
    } else {
        s->track[s->track_start] = point;
        s->track_start = (s->track_start + 1) % kTrackPointsMax;
    }
    return *s;
}

Result map_state_remove(MapState *state, const char *name, std::size_t *index, PositionKind *kind) {
    const std::size_t station = find_station(*state, name, true, source_hash(name, true));
    if (station == kMapStationsMax) {
        return Result::kFailed;
    }
    if (kind != nullptr) {
        *kind = state->stations[station].kind;
    }
    MapIndex *x = &state->index;
    erase_slot(x, station);
    unlink_order(x, station);
    x->free_places[x->free_count++] = link_of(station);
    state->stations[station] = Station{};
    *index = station;
    return Result::kOk;
}

void put_station_json(TextWriter *w, const Station &s) {
    StationMembers m;
    station_members(s, &m);
    put_char(w, '{');
    put_json_members(w, m.members, m.count);
    put_text(w, ",\"track\":[");
    for (std::size_t k = 0; k < s.track_count; ++k) {
        const TrackPoint &p = point_at(s, k);
        put_text(w, k > 0 ? ",[" : "[");
        put_degrees(w, p.latitude_units);
        put_char(w, ',');
        put_degrees(w, p.longitude_units);
        put_char(w, ']');
    }
    put_text(w, "]}");
}

void put_map_geojson(TextWriter *w, const MapState &state) {
    put_text(w, "{\"type\":\"FeatureCollection\",\"features\":[");
    bool first = true;
    for (std::size_t i = 0; i < state.count; ++i) {
        const Station &s = state.stations[i];
        if (!s.used) {
            continue;
        }
        put_text(w, first ? "\n" : ",\n");
        first = false;
        StationMembers m;
        station_members(s, &m);
        const TrackPoint &p = last_point(s);
        put_position_feature(w, p.latitude_units, p.longitude_units, m.members, m.count);
    }
    for (std::size_t i = 0; i < state.count; ++i) {
        const Station &s = state.stations[i];
        if (!s.used || s.track_count < 2) {
            continue;
        }
        put_text(w, first ? "\n" : ",\n");
        first = false;
        put_text(w,
                 "{\"type\":\"Feature\",\"geometry\":{\"type\":\"LineString\",\"coordinates\":[");
        for (std::size_t k = 0; k < s.track_count; ++k) {
            if (k > 0) {
                put_char(w, ',');
            }
            const TrackPoint &p = point_at(s, k);
            put_geojson_position(w, p.latitude_units, p.longitude_units);
        }
        put_text(w, "]},\"properties\":{\"source\":");
        put_json_string(w, s.source);
        put_text(w, ",\"track\":true}}");
    }
    put_text(w, "\n]}\n");
}
