/* Broadcast addresses of the SI manager: "dvb://" and "cable://id@" addresses rewritten into
 * the carousel address "dvb://<onid>.<tsid>.<service_id>.<component_tag>/<path>" (hexadecimal
 * ids) that the DSM-CC manager serves, "delivery://F.S.M.SID.CT/FILE" addresses (frequency in
 * kHz, symbol rate in ksymbol/s, modulation name, service_id, component tag, file) turned into
 * carousel addresses or reached by a manual search, carousel files opened for the "dvbcore"
 * interface, and carousel file downloads queued until a hidden manual search has tuned to
 * their stream.
 *
 * Addresses come from pages: every text is bounded (a "delivery://" address of 259 characters
 * or more, and a modulation name longer than 23 characters or not ended by '.', are refused
 * with -3), and nothing is queued or tuned on a refusal. The queue of pending requests holds
 * at most 16 entries.
 *
 * Threads: the "dvb-si" loop, or a caller of the "dvbcore" slots holding the dvbcore lock. */
#ifndef DVB_SI_URL_H
#define DVB_SI_URL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DvbSiManager DvbSiManager;

enum {
  DVB_DELIVERY_ADDRESS_MAX = 259,   /* characters; longer addresses are refused */
  DVB_MODULATION_NAME_MAX = 23,
  DVB_DOWNLOAD_QUEUE_MAX = 16,
  DVB_CONVERTED_ADDRESS_SIZE = 288  /* bytes convert_delivery_to_dvb may write */
};

/* The status a queued download's callback gets when it cannot be served. */
#define DVB_DOWNLOAD_FAILED 0x80000004u

/* A requester's download callback: (handle, operate, 0, status). */
typedef int (*DvbDownloadCallback)(uintptr_t handle, uintptr_t operate, uintptr_t value, uintptr_t status);

/* 0 all fields read; 1 the address ends after the symbol rate, the modulation or the
 * service_id; -1 null address; -2 not a "delivery://" address; -3 symbol rate missing, an
 * address of 259 characters or more, or a modulation name longer than 23 characters or not
 * ended by '.'. Outputs start as 0xFFFFFFFF (frequency, symbol rate), 255 (modulation,
 * component tag), 0xFFFF (service_id) and null (file); `file` points into `address`. Any
 * output may be null. */
int dvb_parse_oc_delivery(const char *address, uint32_t *frequency, uint32_t *symbolRate, uint8_t *modulation,
                          uint16_t *serviceId, uint8_t *componentTag, const char **file);
/* The modulation code of a name (16QAM 1 ... 256QAM 5, 8PSK 10, QPSK 11, else 0). */
int dvb_modulationCode(const char *name, int length);

/* "dvb://%x.%x.%x.%x/%s" into `out` (DVB_CONVERTED_ADDRESS_SIZE bytes) when the address is on
 * the current TS and its service is known: 0, else -1 (-3 for a refused address). */
int convert_delivery_to_dvb(const char *address, char *out);

/* 1 handled (the destination may or may not be written), 0 not handled or bad parameters;
 * "delivery://": 0 when the manual search was started, -1 no usable frequency or the queue is
 * full, -3 a refused address, -4 a search runs. */
int DvbSiManager_disposeURL(const char *source, char *destination, int length);
int DvbSiManager_disposeDvbURL(DvbSiManager *manager, const char *source, char *destination, int length);
int DvbSiManager_disposeCableURL(DvbSiManager *manager, const char *source, char *destination, int length);

/* Opens the carousel of a service's stream on the DSM-CC manager of the SI manager: 0 when it
 * opened (or already had) the carousel, -1 when it did not, -2 a transaction id of 2 or more,
 * -3 a data_broadcast_id other than 6 (data carousel) and 7 (object carousel), -4 no SI
 * manager. */
int DvbSiManager_openCarousel(uint16_t originalNetworkId, uint16_t transportStreamId, uint16_t serviceId,
                              uint8_t componentTag, uint16_t pid, int dataBroadcastId, uint32_t transactionId);

/* Carousel files: a descriptor (1 or more), -1 not opened, -4 "dvb://current" without a
 * current object carousel. */
int DvbSiManager_openFile(DvbSiManager *manager, const char *address);
int DvbSiManager_recvFile(DvbSiManager *manager, int descriptor, void *buffer, int length);
int DvbSiManager_closeFile(DvbSiManager *manager, int descriptor);
/* 0, or -5 without a current object carousel. */
int getCurrentCarouselIds(DvbSiManager *manager, uint16_t *originalNetworkId, uint16_t *transportStreamId,
                          uint16_t *serviceId, uint8_t *componentTag);

/* The download handle (0 or more); -1 no usable frequency, a refused start or a full queue;
 * -3 a refused address; -4 a search runs; 1000 + the queue length when a hidden manual search
 * was started for it. */
intptr_t DvbSiManager_fileDownload(const char *address, uintptr_t handle, uintptr_t operate, int timeout,
                                   DvbDownloadCallback callback);
/* Serves the queued requests whose stream is the current TS and whose service is known. With
 * `searchEnded` (the hidden manual search ended, 1052) every request it cannot serve is failed
 * through its callback (DVB_DOWNLOAD_FAILED) and dropped. The last handle started, or -1. */
intptr_t DvbSiManager_fileDownloadCheck(DvbSiManager *manager, int searchEnded);
/* Fails and drops the queued requests whose time-out has passed (the tick). */
void dvbsi_expireDownloads(DvbSiManager *manager);
/* Frees the queue (the manager's deletion). */
void dvbsi_freeDownloads(DvbSiManager *manager);
/* Queued requests. */
int dvbsi_downloadCount(DvbSiManager *manager);

/* The queue's own steps, shared with the "delivery://" search of disposeURL: append a request
 * (0, or -1 full or out of memory), drop the last one, and the delivery of an address
 * (configuration item 251's type, cable by default). */
int dvbsi_queueDownload(DvbSiManager *manager, const char *address, uintptr_t handle, uintptr_t operate, int timeout,
                        DvbDownloadCallback callback);
void dvbsi_dropLastDownload(DvbSiManager *manager);
struct DeliverySystem;
void dvbsi_deliveryOf(DvbSiManager *manager, uint32_t frequency, uint32_t symbolRate, uint8_t modulation,
                      struct DeliverySystem *out);

/* Fills (1) or empties (0) the "dvbcore" slots 26, 62, 63 and 83 to 85. */
void dvbsi_fillAddressSlots(int on);

#ifdef __cplusplus
}
#endif

#endif
