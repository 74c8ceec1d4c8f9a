#pragma once
// Core Audio Format files of 16-bit little-endian linear PCM: the crash backup of a recording.
//
// The writer puts the header and an open-ended data chunk (size -1, "to the end of the file") on
// disk before the first sample and then appends every buffer with a plain write(2), so a process
// killed mid-recording leaves a readable file; close() fills in the real data size.
#include "platform/foundation/Result.h"
#include "platform/media/PcmAudio.h"

#include <QString>
#include <memory>

class CafWriter {
public:
    // Creates (or truncates) the file, owner-only (0600). The rate must be a positive finite number,
    // the channel count 1 to 8. When the header cannot be written the file is removed again.
    static Result<std::unique_ptr<CafWriter>> create(const QString& path, double sampleRate, int channels = 1);
    ~CafWriter();  // closes (with the size filled in) when close() was not called
    CafWriter(const CafWriter&) = delete;
    CafWriter& operator=(const CafWriter&) = delete;

    // Appends interleaved float frames (frames × channels samples), clipped to -1…1 and stored as
    // 16-bit integers. After a failed write the writer is closed and every later call fails.
    Status write(const float* samples, qint64 frames);
    Status close();
    qint64 framesWritten() const { return frames_; }
    bool isOpen() const { return fd_ >= 0; }
    const QString& path() const { return path_; }
    double sampleRate() const { return rate_; }
    int channels() const { return channels_; }

private:
    CafWriter() = default;
    QString path_;
    int fd_ = -1;
    double rate_ = 0;
    int channels_ = 1;
    qint64 frames_ = 0;
    qint64 dataSizeOffset_ = 0;
};

// Header facts of a CAF file.
struct CafInfo {
    double sampleRate = 0;
    int channels = 0;
    int bitsPerChannel = 0;
    bool isFloat = false;
    bool littleEndian = true;
    qint64 frames = 0;  // whole frames available (to the end of the file when the size is open)
};

Result<CafInfo> readCafInfo(const QString& path);
// Reads a whole CAF file of linear PCM (16- or 32-bit integer, 32- or 64-bit float, either byte
// order) to interleaved float. Tolerant of a file cut short (crash): reads to the last whole frame.
Result<PcmAudio> readCaf(const QString& path);

// Reads a CAF file in chunks of up to `chunkFrames` frames, so long files need bounded memory.
class CafReader {
public:
    static Result<std::unique_ptr<CafReader>> open(const QString& path);
    ~CafReader();
    CafReader(const CafReader&) = delete;
    CafReader& operator=(const CafReader&) = delete;

    const CafInfo& info() const { return info_; }
    // Next frames as interleaved float; an empty vector at the end.
    Result<std::vector<float>> read(qint64 chunkFrames);

private:
    CafReader() = default;
    int fd_ = -1;
    CafInfo info_;
    qint64 dataStart_ = 0;
    qint64 position_ = 0;  // frames read
};
