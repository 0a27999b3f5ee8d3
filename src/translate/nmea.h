// Within translation: the NMEA sentences a GPS sends as raw data that the
// reference says a receiver reads a position from: $GPRMC, $GPGGA and
// $GPGLL.
#pragma once

#include "result.h"
#include "translate/translate.h"

// True when `information` is one of those sentences, by its name.
bool is_nmea_position(const char *information);

// The position of such a sentence: its checksum checked when it has one,
// a fix only ($GPRMC's and $GPGLL's status A, $GPGGA's quality 1 or more),
// the coordinates by the arithmetic of every text position, and $GPRMC's
// speed (knots) and course when it gives them. No symbol, no comment.
// kFailed with the reason.
Result read_nmea_position(const char *information, AprsPosition *out, Refusal *why);
