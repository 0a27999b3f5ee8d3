// One piece of input into one frame: translated (the header the settings
// give, every address checked), encoded as an AX.25 UI frame, framed for
// KISS. The one pipeline of a run, of --check and of --cycle's count.
#pragma once

#include "link/ax25.h"
#include "link/kiss.h"
#include "result.h"
#include "run/console.h"
#include "run/list/input.h"
#include "translate/translate.h"

// How a piece becomes a frame: the TNC port it is for, and the header it
// is sent with where the options replace the line's.
struct FrameSettings {
    int tnc_port;  // 0 to 15
    HeaderOverride header;
};

// kOk with the frame in `image` and `kiss` and its element in `element`;
// kFailed when the piece gives no frame, with the reason in `why` unless it
// is nullptr.
Result frame_piece(const Piece &piece, const FrameSettings &settings, FrameImage *image,
                   KissFrame *kiss, PositionElement *element, Refusal *why);

// frame_piece, and the element shown on the console ("Velmora element:").
Result frame_piece_showing_element(const Piece &piece, const FrameSettings &settings,
                                   Console *console, FrameImage *image, KissFrame *kiss,
                                   Refusal *why);
