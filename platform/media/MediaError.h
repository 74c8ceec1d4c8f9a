#pragma once
// Errors of the media layer. File-system failures keep their errno in the POSIX domain (callers log
// and show them unchanged); codec and container failures get a small code in the audio-file domain.
#include "platform/foundation/Result.h"

namespace MediaError {
inline const QString domain = QStringLiteral("AudioFileErrorDomain");

enum Code : int {
    InvalidData = 1,     // not a readable audio file, or corrupt
    Unsupported = 2,     // format, codec or parameters we cannot handle
    EndOfFile = 3,       // ended before anything could be read
    NoAudioStream = 4,
    EncoderMissing = 5,
    DecoderMissing = 6,
    InvalidArgument = 7,
    NotOpen = 8,         // the writer was already finished, closed or failed
    Internal = 9,        // any other library failure
    LibraryMissing = 10, // FFmpeg's libraries could not be loaded
};

Error make(Code code, const QString& message);
// Maps an FFmpeg error number: errno values to the POSIX domain, the rest to small codes here.
Error fromAv(int averr, const QString& what);
}
