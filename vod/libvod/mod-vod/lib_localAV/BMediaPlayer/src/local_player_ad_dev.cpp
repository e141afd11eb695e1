// The audio-decoder device: PCM blocks of a "soundeffect://" play handed to the decoder that
// the sound-effect module provides, resuming a block the decoder took only part of.
#include <algorithm>

#include "bmedia_log.h"
#include "local_dec_dev.h"
#include "mc_mem.h"

namespace {
constexpr const char *kTag = "[LOCAL][AVPLAYER][AD][DEV]";
}  // namespace

extern "C" {

// Reads the track chosen by aud_chnl_sel and refuses it when its sample rate, channel count or
// sample width is zero. The record comes back zeroed, so local_player_ad_dev_push answers -1 until
// the ioctl has stored a decoder handle and a push procedure.
void *local_player_ad_dev_open(void *share_info) {
  auto *share = static_cast<DecDevShareInfo *>(share_info);
  BMEDIA_LOG("%s,share_info->avinfo(%p) in\n", kTag, share ? static_cast<void *>(share->avinfo) : nullptr);
  const LocalAvAudio *track = nullptr;
  if (share && share->avinfo && share->avinfo->aud_chnl_sel >= 0 && share->avinfo->aud_chnl_sel < LOCAL_AV_MAX_AUDIO)
    track = &share->avinfo->audio[share->avinfo->aud_chnl_sel];
  AdDecDev *dev = nullptr;
  if (track && track->bits_per_sample != 0 && track->channels != 0 && track->sample_rate != 0)
    dev = static_cast<AdDecDev *>(McMem_calloc(1, sizeof(AdDecDev), __FILE__, __LINE__));
  if (!dev) {
    BMEDIA_LOG("%s [open]error.\n", kTag);
    return nullptr;
  }
  dev->ins_id = static_cast<uint32_t>(share->ins_id);
  dev->format.sample_rate = static_cast<uint32_t>(track->sample_rate);
  dev->format.channels = static_cast<uint8_t>(track->channels);
  dev->format.bits_per_sample = static_cast<uint8_t>(track->bits_per_sample);
  return dev;
}

// Frees the device record alone; the decoder handle and its procedures came in through the ioctl
// and are not closed here.
int local_player_ad_dev_close(void *handle) {
  auto *dev = static_cast<AdDecDev *>(handle);
  if (!dev) return 0;
  BMEDIA_LOG("%s,ins_id:%u close,total_pushed=%d .\n", kTag, dev->ins_id, static_cast<int>(dev->pushed));
  McMem_free(dev, __FILE__, __LINE__);
  return 0;
}

// Answers 0 once the whole block is taken and -1 both for an error and for a part taken, so the
// caller offers the same block again. With 4096 bytes of which the decoder takes 1000, pending
// becomes 1000 and the next call offers the remaining 3096.
int local_player_ad_dev_push(void *handle, int, int, void *block, int no_capture) {
  auto *dev = static_cast<AdDecDev *>(handle);
  auto *data = static_cast<DecDevBlock *>(block);
  if (!dev || !data || !dev->decoder || !dev->push) return -1;
  // The block counts as consumed without reaching the decoder; pending and pushed stay as they
  // are.
  if (no_capture) return 0;
  if (data->length > AD_DEC_DEV_MAX_BLOCK) {
    BMEDIA_LOG("%s,ins_id:%u push,pcmblk->len=%d ,more than 64k.impossible,error.\n", kTag, dev->ins_id,
               static_cast<int>(data->length));
    return -1;
  }
  const uint32_t length = static_cast<uint32_t>(data->length);
  if (dev->pending > length) dev->pending = 0;  // a different, shorter block than the one begun
  if (!data->data && length > 0) return -1;
  const int took = dev->push(dev->decoder, data->data + dev->pending, static_cast<int>(length - dev->pending));
  if (took < 0) {
    BMEDIA_LOG("%s,ins_id:%u push,return TAVRIX_ERR,pushed_len=%d.\n", kTag, dev->ins_id, static_cast<int>(dev->pushed));
    return -1;
  }
  // A decoder answering more than it was offered has taken the block.
  const uint32_t taken = std::min<uint32_t>(static_cast<uint32_t>(took), length - dev->pending);
  dev->pending += taken;
  dev->pushed += taken;
  // Resetting pending makes the next block start at its first byte. A block of length 0 also ends
  // here with 0.
  if (dev->pending >= length) {
    dev->pending = 0;
    return 0;
  }
  return -1;
}

int local_player_ad_dev_ioctl(void *handle, int code, intptr_t argument) {
  auto *dev = static_cast<AdDecDev *>(handle);
  if (!dev) return 0;
  switch (code) {
    case LP_HDD_IOCTL_SET_AD_HANDLE:
      dev->decoder = reinterpret_cast<void *>(argument);
      break;
    case LP_HDD_IOCTL_SET_AD_PUSH:
      dev->push = reinterpret_cast<AdDecoderPush>(argument);
      break;
    case LP_HDD_IOCTL_SET_AD_CTRL:
      dev->ctrl = reinterpret_cast<AdDecoderCtrl>(argument);
      break;
    case LP_HDD_IOCTL_AD_SET_FORMAT:
      // The format goes to whichever decoder handle is stored at this moment, so the handle has to
      // be set before this control.
      if (dev->ctrl) dev->ctrl(dev->decoder, AD_DEC_FORMAT_CONTROL, &dev->format);
      break;
    default:
      break;
  }
  return 0;
}

}  // extern "C"
