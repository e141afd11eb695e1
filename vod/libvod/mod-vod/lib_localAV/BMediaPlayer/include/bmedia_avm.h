/* The AV manager's decoder parameters from the media library's stream records: codec codes
 * mapped to the AV manager's, the codec header, and the stream type by media type. */
#ifndef BMEDIA_AVM_H
#define BMEDIA_AVM_H

#include "avmgr_types.h"
#include "local_avplayer_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0; the records are the caller's. */
int BMedia_video_info_to_avm(LocalAvVideo video, TAVRIX_VDEC_PARAM *out);
int BMedia_audio_info_to_avm(LocalAvAudio audio, TAVRIX_ADEC_PARAM *out);
/* Sets both stream_type fields (3 or 4) from the media type; others leave them. 0. */
int BMedia_set_avm_stream_type(TAVRIX_VDEC_PARAM *video, TAVRIX_ADEC_PARAM *audio, int media_type);

#ifdef __cplusplus
}
#endif

#endif
