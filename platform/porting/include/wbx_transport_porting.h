// The demultiplexer and tuner calls of the porting interface over the transport manager.
#ifndef WBX_TRANSPORT_PORTING_H
#define WBX_TRANSPORT_PORTING_H

#include "tavrix_porting.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Fills the demux and tuner entries of the porting forwarder table; called at start-up.
void WbxTransportPorting_install(void);

int WinPorting_demux_init(void);
void WinPorting_demux_exit(void);
int WinPorting_demux_get_num(void);
int WinPorting_demux_register(TavrixDemuxCallback callback, uintptr_t user);
int WinPorting_demux_open(int index);
int WinPorting_demux_close(int demux);
int WinPorting_demux_channel_create(int demux, int bufferSize, int type);
int WinPorting_demux_channel_destroy(int demux, int channel);
int WinPorting_demux_channel_set_pid(int demux, int channel, int pid);
int WinPorting_demux_channel_start(int demux, int channel);
int WinPorting_demux_channel_stop(int demux, int channel);
int WinPorting_demux_filter_create(int demux, int channel);
int WinPorting_demux_filter_destroy(int demux, int channel, int filter);
int WinPorting_demux_filter_set(int demux, int channel, int filter, int depth,
                                const uint8_t* value, const uint8_t* mask,
                                const uint8_t* exclusion);
int WinPorting_demux_filter_enable(int demux, int channel, int filter);
int WinPorting_demux_filter_disable(int demux, int channel, int filter);
int WinPorting_demux_push(int demux, const TavrixDataRecord* record);
int WinPorting_demux_ioctl(int demux, int op, void* argument);

int WinPorting_tuner_init(void);
void WinPorting_tuner_exit(void);
int WinPorting_tuner_get_num(void);
int WinPorting_tuner_get_info(int index, TavrixTunerInfo* out);
int WinPorting_tuner_open(int index);
int WinPorting_tuner_close(int id);
int WinPorting_tuner_lock(int id, const TavrixTunerDelivery* delivery);
int WinPorting_tuner_get_status(int id);

// The A/V sinks of the demultiplexer: video and audio packets go to the A/V player binding,
// PCR packets are dropped; all are counted (diagnostics). While a decoder's queue is full the
// parse thread waits for room (at most WBX_DEMUX_DECODER_WAIT_MS for one packet), so the
// ring fills and pushes into the demultiplexer are refused; a packet still refused is
// dropped and counted in WbxDemux_avDropCount, with at most one log line a second.
enum { WBX_AV_VIDEO = 0, WBX_AV_AUDIO = 1, WBX_AV_PCR = 2 };
enum { WBX_DEMUX_DECODER_WAIT_MS = 1000 };
void WbxDemux_pushVideo(void* context, const uint8_t* packet, int packetSize);
void WbxDemux_pushAudio(void* context, const uint8_t* packet, int packetSize);
void WbxDemux_pushPcr(void* context, const uint8_t* packet, int packetSize);
uint64_t WbxDemux_avPacketCount(int which);
// Video (WBX_AV_VIDEO) or audio packets a full decoder queue refused.
uint64_t WbxDemux_avDropCount(int which);

#ifdef __cplusplus
}
#endif

#endif
