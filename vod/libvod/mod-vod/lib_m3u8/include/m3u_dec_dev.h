/* The HLS slice player's decoder device: the local player's AV-manager device (local_dec_dev.h)
 * with the HLS profile: "[M3U][AVMDEV]" and "[m3uplay]" lines, both decoders opened with
 * stream type 3 (transport stream), only transport blocks (mode 3) taken, each handed to the
 * AV manager's push slot (a refusal answers -1 and the slice player pushes the block again),
 * every control handed to the AV manager as it is (answer -1), and the window published in
 * m3u_avm_sample for the VOD front end's window placement.
 *
 * Threads: the slice player's work thread and timer, serialised by the slice player; the
 * front end reads m3u_avm_sample without a lock. */
#ifndef M3U_DEC_DEV_H
#define M3U_DEC_DEV_H

#include "local_dec_dev.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The window of the open HLS device, 0 when there is none. */
extern int32_t m3u_avm_sample;

/* The slice player's form of the player manager's _fetch_hardware_dec_device (the local
 * manager holds that name in the same program): fills ops with the HLS device and sets
 * *device_kind (the slice player's device-kind word) to 1. 0, or -1 for a null argument. */
int m3u_fetch_hardware_dec_device(int32_t *device_kind, HardwareDecDev *ops);

/* The device operations ops holds; open takes a DecDevShareInfo, push a DecDevBlock. */
void *m3u_dec_dev_avm_open(void *share_info);
int m3u_dec_dev_avm_close(void *handle);
int m3u_dec_dev_avm_push(void *handle, int mode, int stream_kind, void *block, int no_capture);
int m3u_dec_dev_avm_ioctl(void *handle, int code, intptr_t argument);
int m3u_dec_dev_avm_notify(void *user, int message, uintptr_t p1, uintptr_t p2);

#ifdef __cplusplus
}
#endif

#endif
