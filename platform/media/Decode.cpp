/*
 * Opens an audio file through FFmpeg to report its properties, to decode it whole to interleaved
 * float, or to decode just enough to find out that it yields sound. Each entry point builds an
 * Input, which opens the container and picks the audio stream; the two that decode then build a
 * Decoder on that stream. Packets go from the container to the decoder, whose frames are drained
 * after a packet and once more after the null packet that ends the stream. Both helpers free
 * FFmpeg's objects in their destructors, which is why early returns do not.
 */
#include "platform/media/Decode.h"

#include "platform/media/AvHold.h"
#include "platform/media/MediaError.h"

#include <QFile>

#include <optional>

#include "platform/media/AvLibrary.h"

namespace {

// The destructor body runs before the members are destroyed, so the container is closed while hold
// still exists.
struct Input {
    AvHold hold;  // first in, last out: everything below is FFmpeg's
    AVFormatContext* fmt = nullptr;
    int streamIndex = -1;
    ~Input() {
        if (fmt)
            avformat_close_input(&fmt);
    }

    // streamIndex is usable only after success. When avformat_open_input fails it frees the
    // context and nulls fmt, so the destructor has nothing left to close.
    Status open(const QString& path) {
        if (Status s = hold.status(); !s)
            return s;
        AVDictionary* opts = nullptr;
        // Local files only: a container must not make us open a URL or another file.
        av_dict_set(&opts, "protocol_whitelist", "file", 0);
        // With the explicit prefix a colon in the name is not read as the end of a protocol:
        // "a:b.wav" is opened as "file:a:b.wav".
        const QByteArray url = QByteArrayLiteral("file:") + QFile::encodeName(path);
        int rc = avformat_open_input(&fmt, url.constData(), nullptr, &opts);
        // avformat_open_input leaves the options it did not use in the dictionary, so it is freed
        // before rc is looked at, on success and failure alike.
        av_dict_free(&opts);
        if (rc < 0) return MediaError::fromAv(rc, QStringLiteral("open ") + path);
        // Some containers carry too little in their header, so this reads ahead to fill in the
        // codec parameters that the probe and the decoder take from the stream.
        rc = avformat_find_stream_info(fmt, nullptr);
        if (rc < 0) return MediaError::fromAv(rc, QStringLiteral("stream info"));
        streamIndex = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (streamIndex < 0) return MediaError::make(MediaError::NoAudioStream, QStringLiteral("no audio stream"));
        return {};
    }
};

// The decoder of an input's audio stream with a packet and a frame to work with.
struct Decoder {
    AVCodecContext* dec = nullptr;
    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;
    // These functions accept a pointer to null, so an open() that stopped halfway is covered too.
    ~Decoder() {
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&dec);
    }

    Status open(const AVStream* st) {
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec) return MediaError::make(MediaError::DecoderMissing, QStringLiteral("no decoder"));
        dec = avcodec_alloc_context3(codec);
        pkt = av_packet_alloc();
        frame = av_frame_alloc();
        if (!dec || !pkt || !frame) return MediaError::fromAv(AVERROR(ENOMEM), QStringLiteral("alloc"));
        // Must come before avcodec_open2: it brings over the codec's setup data from the
        // container, without which AAC from an m4a, for one, cannot be decoded.
        int rc = avcodec_parameters_to_context(dec, st->codecpar);
        if (rc >= 0) rc = avcodec_open2(dec, codec, nullptr);
        if (rc < 0) return MediaError::fromAv(rc, QStringLiteral("open decoder"));
        return {};
    }
};

}  // namespace

Result<MediaInfo> probeAudioFile(const QString& path) {
    Input in;
    if (auto s = in.open(path); !s) return s.error();
    const AVStream* st = in.fmt->streams[in.streamIndex];
    MediaInfo info;
    info.codec = QString::fromUtf8(avcodec_get_name(st->codecpar->codec_id));
    info.sampleRate = st->codecpar->sample_rate;
    info.channels = st->codecpar->ch_layout.nb_channels;
    info.container = QString::fromUtf8(in.fmt->iformat->name);
    // The stream's own duration counts in its time base: 480000 ticks of 1/48000 s give 10 s. The
    // container's, used only when the stream has none, counts in microseconds. With neither,
    // durationSec stays 0.
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        info.durationSec = double(st->duration) * av_q2d(st->time_base);
    else if (in.fmt->duration != AV_NOPTS_VALUE && in.fmt->duration > 0)
        info.durationSec = double(in.fmt->duration) / AV_TIME_BASE;
    return info;
}

Result<PcmAudio> decodeAudioFile(const QString& path) {
    Input in;
    if (auto s = in.open(path); !s) return s.error();
    // Declared after the input, so it is destroyed first: the decoder is freed before the
    // container is closed and the hold is let go.
    Decoder d;
    if (auto s = d.open(in.fmt->streams[in.streamIndex]); !s) return s.error();
    AVCodecContext* dec = d.dec;
    AVPacket* pkt = d.pkt;
    AVFrame* frame = d.frame;
    SwrContext* swr = nullptr;
    auto cleanup = [&] { swr_free(&swr); };
    int rc = 0;

    PcmAudio pcm;
    pcm.sampleRate = dec->sample_rate;
    pcm.channels = dec->ch_layout.nb_channels;
    if (pcm.sampleRate <= 0 || pcm.channels <= 0) {
        cleanup();
        return MediaError::make(MediaError::Unsupported, QStringLiteral("no sample rate or channels"));
    }

    // Appends every frame the decoder has ready to pcm.samples. EAGAIN (it wants another packet)
    // and EOF (fully drained) are the normal ways out.
    auto take = [&]() -> Status {
        for (;;) {
            int r = avcodec_receive_frame(dec, frame);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
            if (r < 0) return MediaError::fromAv(r, QStringLiteral("decode"));
            // Built from the first frame, which carries the sample format the decoder really
            // delivers, then kept. Rate and layout are equal on both sides, so only the format
            // changes, such as planar to interleaved float.
            if (!swr) {
                r = swr_alloc_set_opts2(&swr, &frame->ch_layout, AV_SAMPLE_FMT_FLT, frame->sample_rate,
                                        &frame->ch_layout, AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
                if (r >= 0) r = swr_init(swr);
                if (r < 0) return MediaError::fromAv(r, QStringLiteral("sample format"));
            }
            const size_t at = pcm.samples.size();
            // A stereo frame of 1024 samples adds 2048 floats. The output pointer is taken after
            // this resize, since growing can move the buffer; the later resize trims to the
            // per-channel count that swr_convert returned.
            pcm.samples.resize(at + size_t(frame->nb_samples) * pcm.channels);
            uint8_t* outp = reinterpret_cast<uint8_t*>(pcm.samples.data() + at);
            r = swr_convert(swr, &outp, frame->nb_samples, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
            if (r < 0) return MediaError::fromAv(r, QStringLiteral("sample format"));
            pcm.samples.resize(at + size_t(r) * pcm.channels);
            av_frame_unref(frame);
        }
    };

    // A damaged packet (typically the last one of a file cut short) is skipped, as players do;
    // the file fails only when nothing at all could be decoded.
    Status status;
    // Keeps the latest damage apart from status, which stays ok so that the loop goes on to the
    // next packet.
    std::optional<Error> damaged;
    while (status.ok()) {
        rc = av_read_frame(in.fmt, pkt);
        if (rc == AVERROR_EOF) break;
        if (rc < 0) { status = MediaError::fromAv(rc, QStringLiteral("read")); break; }
        if (pkt->stream_index == in.streamIndex) {
            rc = avcodec_send_packet(dec, pkt);
            if (rc == AVERROR_INVALIDDATA) damaged = MediaError::fromAv(rc, QStringLiteral("decode"));
            else if (rc < 0 && rc != AVERROR(EAGAIN)) status = MediaError::fromAv(rc, QStringLiteral("decode"));
            else if (auto s = take(); !s && s.error().is(MediaError::domain, MediaError::InvalidData)) damaged = s.error();
            else status = s;
        }
        av_packet_unref(pkt);
    }
    if (status.ok()) {
        // The null packet starts draining: codecs with a delay hand out their last frames only
        // now, and without it the end of the recording would be missing.
        avcodec_send_packet(dec, nullptr);
        status = take();
    }
    cleanup();
    if (!status) return status.error();
    // Decoded samples outweigh damage. With neither samples nor damage, the empty audio is
    // returned as a success.
    if (pcm.samples.empty() && damaged) return *damaged;
    return pcm;
}

Status checkPlayable(const QString& path, int maxPackets) {
    Input in;
    if (auto s = in.open(path); !s) return s;
    Decoder d;
    if (auto s = d.open(in.fmt->streams[in.streamIndex]); !s) return s;
    AVCodecContext* dec = d.dec;
    AVPacket* pkt = d.pkt;
    AVFrame* frame = d.frame;
    int rc = 0;

    // Any frame with samples will do.
    const auto decoded = [&]() -> bool {
        for (;;) {
            const int r = avcodec_receive_frame(dec, frame);
            if (r < 0) return false;
            const bool some = frame->nb_samples > 0;
            av_frame_unref(frame);
            if (some) return true;
        }
    };
    bool playable = false;
    std::optional<Error> failure;
    // Only packets of the audio stream count towards the limit, so interleaved video does not use
    // it up.
    for (int sent = 0; !playable && sent < maxPackets;) {
        rc = av_read_frame(in.fmt, pkt);
        if (rc == AVERROR_EOF) break;
        if (rc < 0) { failure = MediaError::fromAv(rc, QStringLiteral("read")); break; }
        if (pkt->stream_index == in.streamIndex) {
            ++sent;
            rc = avcodec_send_packet(dec, pkt);
            // A refused packet does not end the search; its error is reported only if no later
            // packet gives samples.
            if (rc < 0 && rc != AVERROR(EAGAIN)) failure = MediaError::fromAv(rc, QStringLiteral("decode"));
            else playable = decoded();
        }
        av_packet_unref(pkt);
    }
    // A short file: what the decoder still holds.
    if (!playable && avcodec_send_packet(dec, nullptr) >= 0)
        playable = decoded();
    if (playable) return {};
    if (failure) return *failure;
    return MediaError::make(MediaError::EndOfFile, QStringLiteral("no audio decoded"));
}
