// The array-like list objects: a fixed list of DVB records copied when the list is made, read
// by `length` and by index, each index read making a new element object from its record.
//
// DVBServiceList holds service records and gives DVBService objects, readable only while its
// flag is 0. ProgramEventList holds programme records and gives EPGProgram objects, whatever
// its flag. DVBChannelList holds channel records and gives Channel objects, readable unless its
// flag is 1. The holder (the private data) is the item pointer array, the count and the flag.
#pragma once

#include "dvbc_epg.h"
#include "dvbc_lists.h"
#include "dvbc_user_records.h"
#include "dvbjsi_internal.h"

#include <cstdint>

namespace dvbjsi {

// The private data of a list object.
struct ListHolder {
  void **items;   // one block per copied record, or pointers into `block`
  uint32_t count; // the records copied
  uint32_t flag;  // set by the maker; the class's rule says when elements are readable
  void *block;    // the records' one block when the list took it over from its maker, else null
};

// A service list that takes over `block` (from allocate), which holds the records that
// `records[0..count)` point to, in place: no record is copied again. The block goes with the
// list, or at once when the list cannot be made (null then).
JSObjectRef adoptServiceList(JSContextRef ctx, void *block, const BrellianService *const *records, int count,
                             int flag);

}  // namespace dvbjsi

extern "C" {

// A new list of copies of the non-null records among `records[0..count)`, in order, with
// `flag`; null when the class cannot be made. An allocation that fails ends the copying: the
// list holds the records copied so far.
JSObjectRef DVBServiceList_makeObject(JSContextRef ctx, const BrellianService *const *records, int count,
                                      int flag);
// Releases the class handle; the next list makes it again.
void DVBServiceList_releaseClass(void);
// A new list of copies of `records[0..count)` in order, up to the first null record or the first
// whose original network id or transport stream id is 0; otherwise as DVBServiceList_makeObject.
JSObjectRef ProgramEventList_makeObject(JSContextRef ctx, const BrellianProgram *const *records, int count,
                                        int flag);
void ProgramEventList_releaseClass(void);
// A new list of copies of the non-null channel records, as DVBServiceList_makeObject. A channel
// element made from it holds the record alone: the texts a channel object keeps for itself are
// not part of the record and stay with that object.
JSObjectRef DVBChannelList_makeObject(JSContextRef ctx, const BrellianChannel *const *records, int count,
                                      int flag);
void DVBChannelList_releaseClass(void);

}  // extern "C"
