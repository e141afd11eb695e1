/* The speech layer: recognition (QISR*) over pocketsphinx and synthesis (QTTS*) over
 * espeak-ng, both carrying 16-bit signed little-endian mono PCM at 16,000 samples a second.
 *
 * Parameters are texts of comma-separated key=value pairs. Recognition: "auf=audio/L16;rate=16000"
 * (required), "rst=plain" or "xml", "ent", "grammar" (the built-in "digits", or the path of a
 * JSGF file under the box's file root, at most 64 KiB).
 * Synthesis: "vcn" (an espeak-ng voice), "spd" and "vol" (0..100), "tte" (the text's code page:
 * "gbk", "UTF-8", "big5"). The login string of either Init holds "server_url=" and "appid="
 * (eight hex digits).
 *
 * Recognition: the end-point status turns 3 once speech was heard and then about 0.8 s of
 * silence; the end point, or a chunk written with status 4, ends the utterance and makes the
 * result ready (QISRGetResult: status 2 before, then the text or none with status 5). Audio
 * written after the end point is ignored.
 *
 * Each half logs in once, opens one session at a time and logs out; calls of a half are
 * serialised by its own lock, so they may come from any thread. */
#ifndef MSP_API_H
#define MSP_API_H

#ifdef __cplusplus
extern "C" {
#endif

#define MSP_SUCCESS 0
#define MSP_ERROR_INVALID_PARA 10106  /* a bad or missing parameter, a null argument */
#define MSP_ERROR_OUT_OF_ORDER 10132  /* before Init, a second session, an unknown session */
#define MSP_ERROR_ENGINE 10200        /* the recogniser or the synthesiser failed */

/* QISRAudioWrite's audio status. */
#define MSP_AUDIO_SAMPLE_CONTINUE 2
#define MSP_AUDIO_SAMPLE_LAST 4
/* End-point status. */
#define MSP_EP_LOOKING_FOR_SPEECH 0
#define MSP_EP_IN_SPEECH 1
#define MSP_EP_AFTER_SPEECH 3
/* Recognition status (QISRAudioWrite) and result status (QISRGetResult). */
#define MSP_REC_STATUS_SUCCESS 0
#define MSP_REC_STATUS_INCOMPLETE 2
#define MSP_REC_STATUS_COMPLETE 5
/* Synthesis status. */
#define MSP_TTS_FLAG_DATA_CONTINUE 1
#define MSP_TTS_FLAG_DATA_END 2

#define MSP_TTS_CHUNK_MAX 16384

int QISRInit(const char *configs);
const char *QISRSessionBegin(const char *grammarList, const char *params, int *errorCode);
int QISRAudioWrite(const char *sessionID, const void *waveData, unsigned int waveLen, int audioStatus, int *epStatus,
                   int *recogStatus);
int QISRGetParam(const char *sessionID, const char *paramName, char *paramValue, unsigned int *valueLen);
const char *QISRGetResult(const char *sessionID, int *rsltStatus, int waitTime, int *errorCode);
int QISRSessionEnd(const char *sessionID, const char *hints);
int QISRFini(void);

int QTTSInit(const char *configs);
const char *QTTSSessionBegin(const char *params, int *errorCode);
int QTTSTextPut(const char *sessionID, const char *textString, unsigned int textLen, const char *params);
const void *QTTSAudioGet(const char *sessionID, unsigned int *audioLen, int *synthStatus, int *errorCode);
int QTTSSessionEnd(const char *sessionID, const char *hints);
int QTTSFini(void);

#ifdef __cplusplus
}
#endif

#endif
