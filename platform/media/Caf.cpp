/*
 * Stores float audio as 16-bit PCM in a CAF file and reads linear PCM CAF files back as floats.
 * The writer puts down a complete header first, with the data size left open, then appends samples
 * and fills in the size on close; a file cut off before that can still be read. On the reading
 * side parse() walks the chunks once when the file is opened, and read() then fetches frames by
 * offset and converts them with sampleAt(). readCafInfo() and readCaf() are short wrappers around
 * that reader.
 */
#include "platform/media/Caf.h"

#include "platform/media/MediaError.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bits of the format flags: without the first the samples are integers, without the second they
// are big-endian.
constexpr quint32 kFlagFloat = 1;
constexpr quint32 kFlagLittleEndian = 2;
constexpr int kFileHeader = 8;      // 'caff', version, flags
constexpr int kChunkHeader = 12;    // type, 64-bit size
// Offsets inside it, as used by parse() and create(): sample rate 0, format 8, flags 12, bytes per
// packet 16, frames per packet 20, channels 24, bits per channel 28.
constexpr int kDescSize = 32;

// Header fields are big-endian whatever the byte order of the samples: putBE32 of 16 gives the
// bytes 00 00 00 10.
void putBE16(unsigned char* p, quint16 v) { p[0] = v >> 8; p[1] = v & 0xff; }
void putBE32(unsigned char* p, quint32 v) { for (int i = 0; i < 4; ++i) p[i] = (v >> (24 - 8 * i)) & 0xff; }
void putBE64(unsigned char* p, quint64 v) { for (int i = 0; i < 8; ++i) p[i] = (v >> (56 - 8 * i)) & 0xff; }
// Widened to unsigned before shifting, since a first byte of 0x80 or more would otherwise reach
// the sign bit of an int.
quint32 getBE32(const unsigned char* p) { return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3]; }
quint64 getBE64(const unsigned char* p) { return (quint64(getBE32(p)) << 32) | getBE32(p + 4); }

// Continues after partial writes and interrupted calls. On an error some of the bytes may already
// be in the file.
Status writeAll(int fd, const void* data, size_t len) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        ssize_t n = ::write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::posix(errno, QStringLiteral("write"));
        }
        p += n;
        len -= size_t(n);
    }
    return {};
}

// Reaching the end of the file is not an error here: the call succeeds with *got below len, so
// callers have to check it. pread leaves the descriptor's own position alone.
Status preadAll(int fd, void* data, size_t len, qint64 offset, size_t* got) {
    char* p = static_cast<char*>(data);
    *got = 0;
    while (*got < len) {
        ssize_t n = ::pread(fd, p + *got, len - *got, offset + qint64(*got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::posix(errno, QStringLiteral("read"));
        }
        if (n == 0) break;
        *got += size_t(n);
    }
    return {};
}

struct Parsed {
    CafInfo info;
    // File offset of the first sample byte.
    qint64 dataStart = 0;
};

// Skips unknown chunks by their size and returns at the first data chunk, which must come after
// the format description. The descriptor stays open, also on failure; closing it is the caller's
// job.
Result<Parsed> parse(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Error::posix(errno, QStringLiteral("stat"));
    const qint64 fileSize = st.st_size;
    unsigned char hdr[kFileHeader];
    size_t got = 0;
    if (auto s = preadAll(fd, hdr, sizeof hdr, 0, &got); !s) return s.error();
    if (got < sizeof hdr || std::memcmp(hdr, "caff", 4) != 0)
        return MediaError::make(MediaError::InvalidData, QStringLiteral("not a CAF file"));
    Parsed out;
    bool haveDesc = false;
    qint64 bytesPerFrame = 0;
    qint64 pos = kFileHeader;
    // Leftover bytes too few for a chunk header end the walk.
    while (pos + kChunkHeader <= fileSize) {
        unsigned char ch[kChunkHeader];
        if (auto s = preadAll(fd, ch, sizeof ch, pos, &got); !s) return s.error();
        if (got < sizeof ch) break;
        // Read as signed, so that a size of all one bits becomes -1.
        const qint64 size = qint64(getBE64(ch + 4));
        const qint64 body = pos + kChunkHeader;
        if (std::memcmp(ch, "desc", 4) == 0) {
            if (size < kDescSize) return MediaError::make(MediaError::InvalidData, QStringLiteral("short format description"));
            unsigned char d[kDescSize];
            if (auto s = preadAll(fd, d, sizeof d, body, &got); !s) return s.error();
            if (got < sizeof d) return MediaError::make(MediaError::InvalidData, QStringLiteral("short format description"));
            quint64 rateBits = getBE64(d);
            double rate;
            // The rate is stored as the bits of a double, so the swapped integer is copied over
            // bit by bit, not converted.
            std::memcpy(&rate, &rateBits, sizeof rate);
            const quint32 flags = getBE32(d + 12);
            const quint32 bytesPerPacket = getBE32(d + 16);
            const quint32 framesPerPacket = getBE32(d + 20);
            const quint32 channels = getBE32(d + 24);
            const quint32 bits = getBE32(d + 28);
            if (std::memcmp(d + 8, "lpcm", 4) != 0)
                return MediaError::make(MediaError::Unsupported, QStringLiteral("not linear PCM"));
            const bool isFloat = flags & kFlagFloat;
            const bool bitsOk = isFloat ? (bits == 32 || bits == 64) : (bits == 16 || bits == 32);
            // Only tightly packed frames pass: 2 channels of 16 bits must give 4 bytes per packet.
            // This also makes bytesPerFrame non-zero for the division below and limits sampleAt()
            // to samples of 2, 4 or 8 bytes.
            if (!std::isfinite(rate) || rate <= 0 || channels < 1 || channels > 64 || !bitsOk || framesPerPacket != 1
                || bytesPerPacket != channels * bits / 8)
                return MediaError::make(MediaError::Unsupported, QStringLiteral("unsupported PCM layout"));
            out.info.sampleRate = rate;
            out.info.channels = int(channels);
            out.info.bitsPerChannel = int(bits);
            out.info.isFloat = isFloat;
            out.info.littleEndian = flags & kFlagLittleEndian;
            bytesPerFrame = bytesPerPacket;
            haveDesc = true;
        } else if (std::memcmp(ch, "data", 4) == 0) {
            if (!haveDesc) return MediaError::make(MediaError::InvalidData, QStringLiteral("data before format description"));
            out.dataStart = body + 4;  // skip the edit count
            // Zero if the file ends before or inside the edit count.
            qint64 available = std::max<qint64>(0, fileSize - out.dataStart);
            // Size -1 means "to the end of the file" (still being written, or cut off by a crash);
            // a stated size beyond the end is treated the same way.
            if (size >= 4 && size - 4 < available) available = size - 4;
            // An incomplete frame at the end is dropped: 1003 bytes in frames of 4 give 250
            // frames.
            out.info.frames = available / bytesPerFrame;
            return out;
        }
        if (size < 0) break;  // only the data chunk may be open-ended
        pos = body + size;
    }
    return MediaError::make(MediaError::InvalidData, haveDesc ? QStringLiteral("no audio data chunk") : QStringLiteral("no format description"));
}

// Puts the bytes into b with the lowest first, the host order that the copies into float and
// double rely on. Big-endian 16-bit bytes C0 00 become 00 C0, which is -16384 and returns -0.5.
// Float samples that are not finite become silence.
float sampleAt(const unsigned char* p, const CafInfo& info) {
    const int n = info.bitsPerChannel / 8;
    unsigned char b[8];
    for (int i = 0; i < n; ++i) b[i] = info.littleEndian ? p[i] : p[n - 1 - i];
    if (info.isFloat) {
        if (n == 4) { float f; std::memcpy(&f, b, 4); return std::isfinite(f) ? f : 0.0f; }
        double d; std::memcpy(&d, b, 8); return std::isfinite(d) ? float(d) : 0.0f;
    }
    if (n == 2) return float(qint16(quint16(b[0] | (b[1] << 8)))) / 32768.0f;
    const qint32 v = qint32(quint32(b[0]) | (quint32(b[1]) << 8) | (quint32(b[2]) << 16) | (quint32(b[3]) << 24));
    return float(double(v) / 2147483648.0);
}

}  // namespace

// ---- writer ----

Result<std::unique_ptr<CafWriter>> CafWriter::create(const QString& path, double sampleRate, int channels) {
    // Checked before opening, so bad arguments leave an existing file as it was.
    if (!std::isfinite(sampleRate) || sampleRate <= 0 || channels < 1 || channels > 8)
        return MediaError::make(MediaError::InvalidArgument, QStringLiteral("invalid sample rate or channel count"));
    const QByteArray native = QFile::encodeName(path);
    int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return Error::posix(errno, QStringLiteral("create ") + path);
    ::fchmod(fd, 0600);  // an existing file keeps its old mode otherwise

    // 68 bytes in all (8 + 12 + 32 + 12 + 4); the samples follow directly.
    unsigned char h[kFileHeader + kChunkHeader + kDescSize + kChunkHeader + 4] = {0};
    unsigned char* p = h;
    std::memcpy(p, "caff", 4); putBE16(p + 4, 1); putBE16(p + 6, 0); p += kFileHeader;
    std::memcpy(p, "desc", 4); putBE64(p + 4, kDescSize); p += kChunkHeader;
    quint64 rateBits; std::memcpy(&rateBits, &sampleRate, sizeof rateBits);
    putBE64(p, rateBits);
    std::memcpy(p + 8, "lpcm", 4);
    // Without the float flag this declares signed integers, in the byte order write() produces.
    putBE32(p + 12, kFlagLittleEndian);
    putBE32(p + 16, quint32(2 * channels));
    putBE32(p + 20, 1);
    putBE32(p + 24, quint32(channels));
    putBE32(p + 28, 16);
    p += kDescSize;
    // The size stays -1 until close() replaces it. parse() takes that as data up to the end of the
    // file, so a recording that was cut off keeps its audio.
    std::memcpy(p, "data", 4); putBE64(p + 4, quint64(-1)); p += kChunkHeader;
    putBE32(p, 0);  // edit count
    if (auto s = writeAll(fd, h, sizeof h); !s) {
        // A file without its header (a full disk) is no backup: leave nothing behind.
        ::close(fd);
        ::unlink(native.constData());
        return s.error();
    }
    // From here on the writer owns the descriptor, and its destructor closes it.
    std::unique_ptr<CafWriter> w(new CafWriter);
    w->path_ = path;
    w->fd_ = fd;
    w->rate_ = sampleRate;
    w->channels_ = channels;
    // Offset 56, just past the "data" type, where close() writes the size.
    w->dataSizeOffset_ = kFileHeader + kChunkHeader + kDescSize + 4;
    return w;
}

// An error is lost here; a caller that wants to know whether the file was completed calls close()
// itself.
CafWriter::~CafWriter() { (void)close(); }

// Takes interleaved samples, so the buffer must hold frames times channels values.
Status CafWriter::write(const float* samples, qint64 frames) {
    if (fd_ < 0) return MediaError::make(MediaError::NotOpen, QStringLiteral("backup file is closed"));
    if (frames < 0 || (frames > 0 && !samples))
        return MediaError::make(MediaError::InvalidArgument, QStringLiteral("invalid buffer"));
    const qint64 n = frames * channels_;
    std::vector<unsigned char> bytes(size_t(n) * 2);
    for (qint64 i = 0; i < n; ++i) {
        float x = samples[i];
        if (!(x == x)) x = 0;  // NaN
        // Scaled by 32768 to mirror sampleAt(): 0.5 becomes 16384 and reads back as 0.5. 1.0 would
        // give 32768, one more than 16 bits can hold, and is limited to 32767. Infinities end at
        // the bounds too.
        const float scaled = std::clamp(x * 32768.0f, -32768.0f, 32767.0f);
        const qint16 v = qint16(std::lrintf(scaled));
        // Low byte first on any host, matching the flag in the header.
        bytes[size_t(2 * i)] = quint16(v) & 0xff;
        bytes[size_t(2 * i + 1)] = quint16(v) >> 8;
    }
    if (auto s = writeAll(fd_, bytes.data(), bytes.size()); !s) {
        ::close(fd_);
        // Later writes now return NotOpen and close() does nothing, so the header keeps its open
        // size and the reader goes by the file length.
        fd_ = -1;
        return s;
    }
    // Counted only after a complete write, because close() derives the data size from it.
    frames_ += frames;
    return {};
}

Status CafWriter::close() {
    // Makes a second call, such as the destructor's after an explicit close, succeed without
    // effect.
    if (fd_ < 0) return {};
    unsigned char sz[8];
    // The size includes the 4 bytes of the edit count: 1000 mono frames give 4 + 2000 = 2004.
    putBE64(sz, quint64(4 + frames_ * 2 * channels_));
    Status result;
    // Written at its fixed offset, independent of the append position. A short write counts as a
    // failure, reported as EIO if errno is zero.
    if (::pwrite(fd_, sz, sizeof sz, dataSizeOffset_) != ssize_t(sizeof sz))
        result = Error::posix(errno ? errno : EIO, QStringLiteral("write"));
    // The descriptor is closed even if the size could not be written, and the first error is the
    // one returned.
    if (::close(fd_) != 0 && result.ok()) result = Error::posix(errno, QStringLiteral("close"));
    fd_ = -1;
    return result;
}

// ---- reader ----

Result<std::unique_ptr<CafReader>> CafReader::open(const QString& path) {
    int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error::posix(errno, QStringLiteral("open ") + path);
    auto parsed = parse(fd);
    if (!parsed) {
        ::close(fd);
        return parsed.error();
    }
    // The reader takes over the descriptor; until here a failure had to close it by hand.
    std::unique_ptr<CafReader> r(new CafReader);
    r->fd_ = fd;
    r->info_ = parsed.value().info;
    r->dataStart_ = parsed.value().dataStart;
    return r;
}

CafReader::~CafReader() {
    if (fd_ >= 0) ::close(fd_);
}

// Returns up to chunkFrames frames, interleaved. An empty result means the end, but a chunkFrames
// of zero or less gives one too.
Result<std::vector<float>> CafReader::read(qint64 chunkFrames) {
    std::vector<float> out;
    const qint64 left = info_.frames - position_;
    const qint64 want = std::min(left, std::max<qint64>(chunkFrames, 0));
    if (want <= 0) return out;
    const qint64 bpf = qint64(info_.channels) * info_.bitsPerChannel / 8;
    std::vector<unsigned char> raw(size_t(want * bpf));
    size_t got = 0;
    // A failed read leaves position_ unchanged, so the next call starts at the same frame.
    if (auto s = preadAll(fd_, raw.data(), raw.size(), dataStart_ + position_ * bpf, &got); !s) return s.error();
    const qint64 frames = qint64(got) / bpf;  // a file shrunk since opening ends early
    const int bps = info_.bitsPerChannel / 8;
    out.resize(size_t(frames * info_.channels));
    for (size_t i = 0; i < out.size(); ++i) out[i] = sampleAt(raw.data() + i * bps, info_);
    position_ += frames;
    // Moves to the end, so that the next call returns empty and does not try the missing part
    // again.
    if (frames < want) position_ = info_.frames;
    return out;
}

// Reads only the headers; the reader closes the file when it goes out of scope.
Result<CafInfo> readCafInfo(const QString& path) {
    auto r = CafReader::open(path);
    if (!r) return r.error();
    return r.value()->info();
}

// Reads the whole file into memory. An error part way discards what was read before it.
Result<PcmAudio> readCaf(const QString& path) {
    auto r = CafReader::open(path);
    if (!r) return r.error();
    CafReader& reader = *r.value();
    PcmAudio pcm;
    pcm.sampleRate = reader.info().sampleRate;
    pcm.channels = reader.info().channels;
    // The frame count comes from the bytes actually in the file, so an overstated size in the
    // header does not inflate this allocation.
    pcm.samples.reserve(size_t(reader.info().frames * reader.info().channels));
    for (;;) {
        // Going in pieces keeps the raw bytes and the converted copy to 16384 frames at a time
        // beside the full result.
        auto chunk = reader.read(16384);
        if (!chunk) return chunk.error();
        if (chunk.value().empty()) break;
        pcm.samples.insert(pcm.samples.end(), chunk.value().begin(), chunk.value().end());
    }
    return pcm;
}
