/*
 * Builds the media layer's errors and sorts FFmpeg's negative return codes into two domains, with
 * FFmpeg's own text after the caller's words for the failed step.
 */
#include "platform/media/MediaError.h"

#include "platform/media/AvLibrary.h"

namespace MediaError {

Error make(Code code, const QString& message) { return Error(domain, code, message); }

Error fromAv(int averr, const QString& what) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(averr, buf, sizeof buf);
    const QString msg = what.isEmpty() ? QString::fromUtf8(buf) : what + QStringLiteral(": ") + QString::fromUtf8(buf);
    // AVERROR(e) is -e for errno values; the tagged FFmpeg errors are large negative numbers.
    if (averr < 0 && averr > -4096)
        return Error(ErrorDomain::posix, -averr, msg);
    // AVERROR(ENOENT), -2, has already left as POSIX error 2; only tagged codes and non-negative
    // values get here. decodeAudioFile relies on InvalidData to tell damage it can skip from a
    // real failure.
    switch (averr) {
    case AVERROR_INVALIDDATA: return make(InvalidData, msg);
    case AVERROR_EOF: return make(EndOfFile, msg);
    case AVERROR_PATCHWELCOME:
    case AVERROR_DEMUXER_NOT_FOUND:
    case AVERROR_MUXER_NOT_FOUND:
    case AVERROR_PROTOCOL_NOT_FOUND: return make(Unsupported, msg);
    case AVERROR_STREAM_NOT_FOUND: return make(NoAudioStream, msg);
    case AVERROR_ENCODER_NOT_FOUND: return make(EncoderMissing, msg);
    case AVERROR_DECODER_NOT_FOUND: return make(DecoderMissing, msg);
    default: return make(Internal, msg);
    }
}
}
