// The audio decoder, audio output, video decoder and descrambler calls of the porting
// interface. The decoder calls forward to the A/V player library through WbxAvPlayer, their
// ioctl ops turning into the library's named controls; the audio output sets the decoder
// voice's volume and answers fixed results otherwise; the simulator does not descramble.
#ifndef WBX_AV_PORTING_H
#define WBX_AV_PORTING_H

#include "tavrix_porting.h"

#ifdef __cplusplus
extern "C" {
#endif

// The handles the decoder opens give.
enum { WBX_ADEC_HANDLE = 1, WBX_VDEC_HANDLE = 2 };

int WinPorting_adec_init(void);
void WinPorting_adec_exit(void);
int WinPorting_adec_get_num(void);
int WinPorting_adec_get_info(int index, void* out);
int WinPorting_adec_open(int index);
int WinPorting_adec_close(int decoder);
int WinPorting_adec_push(int decoder, const TavrixDataRecord* record);
int WinPorting_adec_ioctl(int decoder, int op, void* argument);

int WinPorting_aout_init(void);
void WinPorting_aout_exit(void);
int WinPorting_aout_get_num(void);
int WinPorting_aout_open(int index);
int WinPorting_aout_close(int output);
int WinPorting_aout_ioctl(int output, int op, void* argument);

int WinPorting_vdec_init(void);
void WinPorting_vdec_exit(void);
int WinPorting_vdec_get_num(void);
int WinPorting_vdec_get_info(int index, void* out);
int WinPorting_vdec_open(int index);
int WinPorting_vdec_close(int decoder);
int WinPorting_vdec_push(int decoder, const TavrixDataRecord* record);
int WinPorting_vdec_ioctl(int decoder, int op, void* argument);

int WinPorting_descrambler_init(void);
void WinPorting_descrambler_exit(void);
int WinPorting_descrambler_allocate(int kind);
int WinPorting_descrambler_free(int descrambler);
int WinPorting_descrambler_set_pid(int descrambler, int pid);
int WinPorting_descrambler_set_key0(int descrambler, const uint8_t* controlWord, int length);
int WinPorting_descrambler_set_key1(int descrambler, const uint8_t* controlWord, int length);

// The media-player family: a whole-stream player of the library. Open answers
// WBX_MEDIA_HANDLE, 0 on failure and 1 without the library; the other calls ignore the
// handle and answer 0, or -1 when the library refused or no open holds the binding. The
// ioctl's record pointer goes to the op's named control unchanged; op WBX_MEDIA_OP_PUSH
// takes a push record.
enum { WBX_MEDIA_HANDLE = 3, WBX_MEDIA_OP_PUSH = 7 };

int WinPorting_media_init(void);
int WinPorting_media_open(intptr_t argument, intptr_t unused);
int WinPorting_media_close(void);
int WinPorting_media_play(int player, intptr_t value);
int WinPorting_media_stop(void);
int WinPorting_media_pause(void);
int WinPorting_media_resume(void);
int WinPorting_media_slow(int player, intptr_t value);
int WinPorting_media_forward(int player, intptr_t value);
int WinPorting_media_rewind(int player, intptr_t value);
int WinPorting_media_seek(int player, intptr_t value);
int WinPorting_media_ioctl(int player, int op, void* record);
// The two further queries: -1 while the library is loaded, 0 when it is not, -1 without
// binding.
int WinPorting_media_query(intptr_t a, intptr_t b);
int WinPorting_media_query0(void);

// The library control an ioctl op names, or null for an op without one (start, stop,
// pause, resume) and for unknown ops.
const char* WbxAvPorting_audioControlName(int op);
const char* WbxAvPorting_videoControlName(int op);
const char* WbxAvPorting_mediaControlName(int op);

// Fills the vdec, adec, aout and descrambler entries of the forwarder table; called once at
// start-up.
void WbxAvPorting_install(void);

#ifdef __cplusplus
}
#endif

#endif
