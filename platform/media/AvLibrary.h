#pragma once
// FFmpeg, opened on first use instead of at program start and closed again once unused (AvHold):
// its four libraries pull in about 130 more (video codecs, network protocols) that cost some 20 MB
// of resident memory and part of the launch, while most of the time nothing records.
//
// Included by the media sources after the FFmpeg headers: each FFmpeg function they call is then
// called through the table below, under its own name. Everything that calls one holds an AvHold
// that is ok() for as long as it uses FFmpeg.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#define SHUOJIAN_AV_FUNCTIONS(X)                                                                            \
    X(av_channel_layout_copy) X(av_channel_layout_default) X(av_dict_free) X(av_dict_set) X(av_frame_alloc) \
    X(av_frame_free) X(av_frame_get_buffer) X(av_frame_make_writable) X(av_frame_unref) X(av_log_set_level) \
    X(av_strerror) X(av_packet_alloc) X(av_packet_free) X(av_packet_rescale_ts) X(av_packet_unref)         \
    X(avcodec_alloc_context3) X(avcodec_find_decoder) X(avcodec_find_encoder_by_name)                      \
    X(avcodec_free_context) X(avcodec_get_name) X(avcodec_open2) X(avcodec_parameters_from_context)        \
    X(avcodec_parameters_to_context) X(avcodec_receive_frame) X(avcodec_receive_packet)                    \
    X(avcodec_send_frame) X(avcodec_send_packet) X(av_find_best_stream) X(av_interleaved_write_frame)      \
    X(av_read_frame) X(av_write_trailer) X(avformat_alloc_output_context2) X(avformat_close_input)         \
    X(avformat_find_stream_info) X(avformat_free_context) X(avformat_new_stream) X(avformat_open_input)    \
    X(avformat_write_header) X(avio_closep) X(avio_open2) X(swr_alloc_set_opts2) X(swr_convert)            \
    X(swr_free) X(swr_get_out_samples) X(swr_init)

struct AvLibrary {
#define SHUOJIAN_AV_MEMBER(name) decltype(&::name) name = nullptr;
    SHUOJIAN_AV_FUNCTIONS(SHUOJIAN_AV_MEMBER)
#undef SHUOJIAN_AV_MEMBER

    // The table of the open libraries; only while an AvHold is held.
    static const AvLibrary& get();
};

#ifndef SHUOJIAN_AV_LIBRARY_IMPL
#define av_channel_layout_copy (AvLibrary::get().av_channel_layout_copy)
#define av_channel_layout_default (AvLibrary::get().av_channel_layout_default)
#define av_dict_free (AvLibrary::get().av_dict_free)
#define av_dict_set (AvLibrary::get().av_dict_set)
#define av_frame_alloc (AvLibrary::get().av_frame_alloc)
#define av_frame_free (AvLibrary::get().av_frame_free)
#define av_frame_get_buffer (AvLibrary::get().av_frame_get_buffer)
#define av_frame_make_writable (AvLibrary::get().av_frame_make_writable)
#define av_frame_unref (AvLibrary::get().av_frame_unref)
#define av_log_set_level (AvLibrary::get().av_log_set_level)
#define av_strerror (AvLibrary::get().av_strerror)
#define av_packet_alloc (AvLibrary::get().av_packet_alloc)
#define av_packet_free (AvLibrary::get().av_packet_free)
#define av_packet_rescale_ts (AvLibrary::get().av_packet_rescale_ts)
#define av_packet_unref (AvLibrary::get().av_packet_unref)
#define avcodec_alloc_context3 (AvLibrary::get().avcodec_alloc_context3)
#define avcodec_find_decoder (AvLibrary::get().avcodec_find_decoder)
#define avcodec_find_encoder_by_name (AvLibrary::get().avcodec_find_encoder_by_name)
#define avcodec_free_context (AvLibrary::get().avcodec_free_context)
#define avcodec_get_name (AvLibrary::get().avcodec_get_name)
#define avcodec_open2 (AvLibrary::get().avcodec_open2)
#define avcodec_parameters_from_context (AvLibrary::get().avcodec_parameters_from_context)
#define avcodec_parameters_to_context (AvLibrary::get().avcodec_parameters_to_context)
#define avcodec_receive_frame (AvLibrary::get().avcodec_receive_frame)
#define avcodec_receive_packet (AvLibrary::get().avcodec_receive_packet)
#define avcodec_send_frame (AvLibrary::get().avcodec_send_frame)
#define avcodec_send_packet (AvLibrary::get().avcodec_send_packet)
#define av_find_best_stream (AvLibrary::get().av_find_best_stream)
#define av_interleaved_write_frame (AvLibrary::get().av_interleaved_write_frame)
#define av_read_frame (AvLibrary::get().av_read_frame)
#define av_write_trailer (AvLibrary::get().av_write_trailer)
#define avformat_alloc_output_context2 (AvLibrary::get().avformat_alloc_output_context2)
#define avformat_close_input (AvLibrary::get().avformat_close_input)
#define avformat_find_stream_info (AvLibrary::get().avformat_find_stream_info)
#define avformat_free_context (AvLibrary::get().avformat_free_context)
#define avformat_new_stream (AvLibrary::get().avformat_new_stream)
#define avformat_open_input (AvLibrary::get().avformat_open_input)
#define avformat_write_header (AvLibrary::get().avformat_write_header)
#define avio_closep (AvLibrary::get().avio_closep)
#define avio_open2 (AvLibrary::get().avio_open2)
#define swr_alloc_set_opts2 (AvLibrary::get().swr_alloc_set_opts2)
#define swr_convert (AvLibrary::get().swr_convert)
#define swr_free (AvLibrary::get().swr_free)
#define swr_get_out_samples (AvLibrary::get().swr_get_out_samples)
#define swr_init (AvLibrary::get().swr_init)
#endif
