// A piece of input into a frame.
#include "run/list/frame.h"

Result frame_piece(const Piece &piece, const FrameSettings &settings, FrameImage *image,
                   KissFrame *kiss, PositionElement *element, Refusal *why) {
    if (why != nullptr) {
        *why = Refusal{};
    }
    ReportFields fields;
    if (translate_line(piece.text, piece.length, piece.continues_line, settings.header, &fields,
                       element, why) != Result::kOk) {
        return Result::kFailed;
    }
    // The translation checked every address, so the encoder takes them;
    // were it to refuse, the piece still gives no frame ("no frame").
    if (ax25_encode(fields.addresses, element->bytes, sizeof element->bytes, image) !=
        Result::kOk) {
        return Result::kFailed;
    }
    return kiss_encode(*image, settings.tnc_port, kiss);
}

Result frame_piece_showing_element(const Piece &piece, const FrameSettings &settings,
                                   Console *console, FrameImage *image, KissFrame *kiss,
                                   Refusal *why) {
    PositionElement element;
    if (frame_piece(piece, settings, image, kiss, &element, why) != Result::kOk) {
        return Result::kFailed;
    }
    console_show_element(console, element);
    return Result::kOk;
}
