// The simulator's transport-stream descrambler: up to 16 channels, each a PID with an odd and
// an even DVB-CSA control word. The demultiplexer engine hands every scrambled packet of its
// walk to WbxDescrambler_packet before the A/V sinks and the filters see it.
#pragma once

#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

enum { WBX_DESCRAMBLER_CHANNELS = 16, WBX_DESCRAMBLER_KEY_SIZE = 8 };

int WbxDescrambler_init(void);
// Frees every channel.
void WbxDescrambler_exit(void);
// A channel handle (1..16), or -1 when all are taken.
int WbxDescrambler_allocate(int kind);
// 0, or -1 for a handle that is not allocated.
int WbxDescrambler_free(int handle);
// Binds the channel to a PID (0..8190; other values unbind it). 0, or -1.
int WbxDescrambler_setPid(int handle, int pid);
// Loads the odd (key 0) or the even (key 1) control word; the first 8 bytes are used, a
// shorter word is refused. A word of eight zero bytes unloads that parity. 0, or -1.
int WbxDescrambler_setKey0(int handle, const uint8_t* controlWord, int length);
int WbxDescrambler_setKey1(int handle, const uint8_t* controlWord, int length);

enum WbxDescramblerResult {
    WBX_DESCRAMBLER_CLEAR = 0,    // not scrambled: the packet is untouched
    WBX_DESCRAMBLER_DONE = 1,     // descrambled into `out`, scrambling bits cleared
    WBX_DESCRAMBLER_DROPPED = -1, // no channel or key for it, or a broken adaptation field
};
// One 188-byte packet body (`packet`, at least 188 bytes): a scrambled packet is written
// descrambled to `out` (188 bytes). Dropped packets are counted.
int WbxDescrambler_packet(const uint8_t* packet, uint8_t* out);
// The scrambled packets among `count` 188-byte packets, descrambled in place and their
// scrambling bits cleared, gathered per channel and parity into libdvbcsa's batch decrypt.
// results[i]: CLEAR (untouched), DONE, or DROPPED (no channel or key; a broken adaptation
// field), as WbxDescrambler_packet answers. A dropped packet's bytes are left undefined.
// The number dropped.
int WbxDescrambler_batch(uint8_t* const* packets, int count, int* results);
// Scrambled packets dropped since start, and packets descrambled.
uint64_t WbxDescrambler_dropped(void);
uint64_t WbxDescrambler_descrambled(void);

#ifdef __cplusplus
}
#endif
