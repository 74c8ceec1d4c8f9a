/*
 * Encodes float samples as one AAC channel through FFmpeg and muxes the packets into an .m4a file.
 * create() builds the chain in the order FFmpeg needs: encoder, stream parameters, frame buffer,
 * output, header. write() cuts the input into encoder frames, encode() stamps and sends each one,
 * and drain() passes finished packets to the muxer. finish() sends the short remainder, flushes
 * the encoder and writes the trailer. An encoding or muxing error in write() or finish() releases
 * everything, after which both calls return NotOpen.
 */
#include "platform/media/AacWriter.h"

#include "platform/media/AvHold.h"
#include "platform/media/MediaError.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/media/AvLibrary.h"

struct AacWriter::Impl {
    AvHold hold;  // first in, last out: everything below is FFmpeg's
    QString path;
    AVFormatContext* fmt = nullptr;
    AVCodecContext* enc = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Sanitised samples waiting for a full frame; after a successful write() there are fewer than
    // one frame of them.
    std::vector<float> pending;
    // Start time of the next frame, counted in samples because the encoder's time base is
    // 1/sampleRate.
    qint64 nextPts = 0;
    // Samples accepted by write(), including those still in pending.
    qint64 written = 0;
    bool headerWritten = false;
    bool open = false;

    ~Impl() { release(); }

    // Can run again after an earlier release: the free functions null the pointers they are given,
    // and fmt is nulled by hand. The output is closed first because avformat_free_context does not
    // do it. The stream belongs to fmt and goes with it.
    void release() {
        if (fmt) {
            if (fmt->pb) avio_closep(&fmt->pb);
            avformat_free_context(fmt);
            fmt = nullptr;
        }
        avcodec_free_context(&enc);
        av_frame_free(&frame);
        av_packet_free(&packet);
        open = false;
    }

    // One frame in may give no packet or several, so this loops until the encoder has nothing
    // ready. EAGAIN (it wants more input) and EOF (fully flushed) are both the normal end.
    Status drain() {
        for (;;) {
            int rc = avcodec_receive_packet(enc, packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
            if (rc < 0) return MediaError::fromAv(rc, QStringLiteral("encode"));
            // The muxer may choose another stream time base while writing the header, so the
            // encoder's 1/sampleRate units are converted here.
            av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
            packet->stream_index = stream->index;
            rc = av_interleaved_write_frame(fmt, packet);  // takes the packet's data
            if (rc < 0) return MediaError::fromAv(rc, QStringLiteral("write"));
        }
    }

    // n must not exceed the sample count the frame buffer was allocated for.
    Status encode(const float* src, int n) {
        // The encoder may still hold a reference to the buffer of the previous frame; this gives
        // the frame its own buffer before it is overwritten.
        int rc = av_frame_make_writable(frame);
        if (rc < 0) return MediaError::fromAv(rc, QStringLiteral("frame"));
        frame->nb_samples = n;
        // Planar float with a single channel lies entirely in the first plane.
        std::copy(src, src + n, reinterpret_cast<float*>(frame->data[0]));
        // With frames of 1024 samples the stamps run 0, 1024, 2048.
        frame->pts = nextPts;
        nextPts += n;
        rc = avcodec_send_frame(enc, frame);
        if (rc < 0) return MediaError::fromAv(rc, QStringLiteral("encode"));
        return drain();
    }

    // Ends the recording after an error. What has been written stays on disk, unlike a failure
    // inside create().
    Status fail(Status s) {
        release();
        return s;
    }
};

AacWriter::AacWriter() : d(std::make_unique<Impl>()) {}
// Defaulted here and not in the header, since unique_ptr needs the complete Impl to delete it.
AacWriter::~AacWriter() = default;

qint64 AacWriter::samplesWritten() const { return d->written; }
const QString& AacWriter::path() const { return d->path; }

Result<std::unique_ptr<AacWriter>> AacWriter::create(const QString& path, int sampleRate, int bitRate) {
    // Checked before the file is opened, so bad arguments do not truncate an existing recording.
    if (sampleRate < 8000 || sampleRate > 96000 || bitRate <= 0)
        return MediaError::make(MediaError::InvalidArgument, QStringLiteral("invalid sample rate or bit rate"));
    std::unique_ptr<AacWriter> w(new AacWriter);
    if (Status s = w->d->hold.status(); !s)
        return s.error();
    // Create the file ourselves so it is owner-only from the first byte; FFmpeg then opens the
    // existing file (O_TRUNC keeps the mode).
    const QByteArray native = QFile::encodeName(path);
    int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return Error::posix(errno, QStringLiteral("create ") + path);
    ::fchmod(fd, 0600);
    ::close(fd);

    Impl& d = *w->d;
    d.path = path;
    // For failures once the file exists: the output is closed first, then the file is removed,
    // even if it was there before the call.
    auto fail = [&](Error e) -> Result<std::unique_ptr<AacWriter>> {
        d.release();
        ::unlink(native.constData());
        return e;
    };

    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec) return fail(MediaError::make(MediaError::EncoderMissing, QStringLiteral("no AAC encoder")));
    // "ipod" is FFmpeg's name for its .m4a muxer. No file name is given because the output is
    // opened separately below.
    int rc = avformat_alloc_output_context2(&d.fmt, nullptr, "ipod", nullptr);
    if (rc < 0 || !d.fmt) return fail(MediaError::fromAv(rc < 0 ? rc : AVERROR_MUXER_NOT_FOUND, QStringLiteral("m4a muxer")));
    d.stream = avformat_new_stream(d.fmt, nullptr);
    d.enc = avcodec_alloc_context3(codec);
    d.frame = av_frame_alloc();
    d.packet = av_packet_alloc();
    if (!d.stream || !d.enc || !d.frame || !d.packet) return fail(MediaError::fromAv(AVERROR(ENOMEM), QStringLiteral("alloc")));

    d.enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    d.enc->sample_rate = sampleRate;
    d.enc->bit_rate = bitRate;
    d.enc->profile = FF_PROFILE_AAC_LOW;
    av_channel_layout_default(&d.enc->ch_layout, 1);
    d.enc->time_base = AVRational{1, sampleRate};
    // Such a container keeps the codec configuration in its header and not in the packets. The
    // encoder has to know this before it is opened.
    if (d.fmt->oformat->flags & AVFMT_GLOBALHEADER) d.enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    rc = avcodec_open2(d.enc, codec, nullptr);
    if (rc < 0) return fail(MediaError::fromAv(rc, QStringLiteral("open AAC encoder")));
    // Has to follow avcodec_open2, which fills in the frame size and the codec configuration
    // copied here.
    rc = avcodec_parameters_from_context(d.stream->codecpar, d.enc);
    if (rc < 0) return fail(MediaError::fromAv(rc, QStringLiteral("stream parameters")));
    d.stream->time_base = d.enc->time_base;

    d.frame->format = d.enc->sample_fmt;
    d.frame->sample_rate = sampleRate;
    av_channel_layout_copy(&d.frame->ch_layout, &d.enc->ch_layout);
    // av_frame_get_buffer sizes the buffer from this count, the format and the layout. write()
    // uses the same fallback of 1024, so its frames fit.
    d.frame->nb_samples = d.enc->frame_size > 0 ? d.enc->frame_size : 1024;
    rc = av_frame_get_buffer(d.frame, 0);
    if (rc < 0) return fail(MediaError::fromAv(rc, QStringLiteral("frame")));

    // "file:" keeps a path with a colon from being read as another protocol.
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    rc = avio_open2(&d.fmt->pb, (QByteArrayLiteral("file:") + native).constData(), AVIO_FLAG_WRITE, nullptr, &opts);
    av_dict_free(&opts);
    if (rc < 0) return fail(MediaError::fromAv(rc, QStringLiteral("open ") + path));
    rc = avformat_write_header(d.fmt, nullptr);
    if (rc < 0) return fail(MediaError::fromAv(rc, QStringLiteral("m4a header")));
    d.headerWritten = true;
    d.open = true;
    d.pending.reserve(size_t(d.frame->nb_samples) * 2);
    return w;
}

namespace {
// FFmpeg's AAC encoder never finishes a frame of samples far outside -1…1 (it searches for a scale
// that does not exist), so every sample is brought into range first: silence for NaN and
// infinities, the nearest bound for the rest.
float sanitise(float x) {
    // Comparisons with NaN are false, so the clamp below cannot be relied on to catch it.
    if (!std::isfinite(x))
        return 0.0f;
    return std::clamp(x, -1.0f, 1.0f);
}
bool inRange(float x) { return x >= -1.0f && x <= 1.0f; }  // false for NaN
}  // namespace

// With a frame size of 1024, a first write of 1500 in-range samples encodes 1024 directly and
// leaves 476 pending. A second write of 1000 uses 548 to complete that frame and leaves 452.
Status AacWriter::write(const float* samples, qint64 count) {
    if (!d->open) return MediaError::make(MediaError::NotOpen, QStringLiteral("recording file is closed"));
    if (count < 0 || (count > 0 && !samples))
        return MediaError::make(MediaError::InvalidArgument, QStringLiteral("invalid buffer"));
    const int frameSize = d->enc->frame_size > 0 ? d->enc->frame_size : 1024;
    qint64 i = 0;
    // Whole frames straight from the caller's buffer once nothing is pending and all are in range.
    while (i < count) {
        if (d->pending.empty() && count - i >= frameSize) {
            bool clean = true;
            // One sample out of range sends the whole frame through pending, where it is
            // sanitised; the frame after it is tried directly again.
            for (int k = 0; k < frameSize && clean; ++k) clean = inRange(samples[i + k]);
            if (clean) {
                if (auto s = d->encode(samples + i, frameSize); !s) return d->fail(s);
                i += frameSize;
                continue;
            }
        }
        d->pending.push_back(sanitise(samples[i++]));
        if (int(d->pending.size()) == frameSize) {
            if (auto s = d->encode(d->pending.data(), frameSize); !s) return d->fail(s);
            d->pending.clear();
        }
    }
    // Reached only when the whole call succeeded; after an error the count leaves out this call,
    // even if some of its frames were encoded.
    d->written += count;
    return {};
}

Status AacWriter::finish() {
    if (!d->open) return MediaError::make(MediaError::NotOpen, QStringLiteral("recording file is closed"));
    if (!d->pending.empty()) {
        // The encoder takes a short frame only as the last one, which is why write() sends nothing
        // but full frames.
        if (auto s = d->encode(d->pending.data(), int(d->pending.size())); !s) return d->fail(s);
        d->pending.clear();
    }
    // A null frame starts the flush; drain() then collects the delayed packets until EOF.
    int rc = avcodec_send_frame(d->enc, nullptr);
    if (rc < 0) return d->fail(MediaError::fromAv(rc, QStringLiteral("flush")));
    if (auto s = d->drain(); !s) return d->fail(s);
    // The trailer carries the index that players need to find the audio.
    rc = av_write_trailer(d->fmt);
    if (rc < 0) return d->fail(MediaError::fromAv(rc, QStringLiteral("m4a trailer")));
    // Closed here and not left to release(), so that an error while the last buffered bytes go out
    // is reported. avio_closep nulls pb, so release() does not close it twice.
    rc = avio_closep(&d->fmt->pb);
    d->release();
    if (rc < 0) return MediaError::fromAv(rc, QStringLiteral("close"));
    return {};
}
