/* Pinyin spelling of GBK texts and the channel-name sort key. The DVB core reaches both through
 * its module seam (dvb_gbkToPinyin, dvb_channelNameSortKey in dvbc_neighbours.h), which the
 * module fills when it is installed; pages spell names through the "dvbcore" table's
 * DVBSI_getPinyin and the user channel database orders names by their sort keys with strcmp.
 *
 * Both are pure functions of their input and two constant tables; any thread may call them. */
#ifndef MODULE_DVB_PINYIN_H
#define MODULE_DVB_PINYIN_H

#ifdef __cplusplus
extern "C" {
#endif

/* Spells text into buffer (size bytes, always terminated when size > 0): every GB2312
 * character as its syllable and a space, other two-byte characters as their two bytes and a
 * space, single bytes copied. Stops, without a partial syllable, when the next piece does not
 * fit; a lone lead byte at the end is copied and ends the walk. The count of bytes written. */
int ModuleDvb_gbkToPinyin(const char *text, char *buffer, int size);

/* The sort key of a GBK channel name into key (keySize bytes, terminated): letters upper case,
 * digit groups and Chinese numerals as values, runs of two-byte characters marked with 0x7F so
 * that they sort after Latin text, the whole spelt in pinyin. 1 when a key was built; 0 for a
 * null or empty name (key untouched) and for a name longer than 32 bytes (the name, cut to
 * keySize - 1 bytes, is its own key). */
int ModuleDvb_channelNameSortKey(const char *name, char *key, int keySize);

#ifdef __cplusplus
}
#endif

#endif
