// The block flash file system's housekeeping: the flush machine that writes changed sections
// back to flash and confirms them, the periodic consistency check, the repair run at mount
// when links are broken, and the diagnostic listing.
//
// Flush machine (flash mode, one step per UvoFFS_cacheTimer call, times from sdk_time_getMs):
// at most one entry is flushing; its end is decided by the status callback (no sooner than
// 500 ms after the start) or by the 12 s time-out, then the section is compared with the
// buffer. A new flush starts for the first dirty entry without users whose previous flush
// started at least 3200 ms ago.
//
// Repair rebuilds the block maps from the tree: entries the mount left out are cleared, and
// every chain (file data and directory continuations) is cut at its first bad link.
//
// Threads: none of its own. sdk_ffs_timer is run by its scheduler under the file systems'
// lock, as every other call on an instance.
#include "uvo_ffs_state.h"

#include "sdk_print.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#ifndef UVO_FFS_LOG
#include "common/sdk_lib_log.h"
#define UVO_FFS_LOG LIBSDK_LOG
#endif

using namespace uvoffs;

namespace {

// The instances that sdk_ffs_timer serves. They are set by sdk_ffs_timerInstances and not owned
// here; a null one is skipped.
UvoFFS *g_basic = nullptr;
UvoFFS *g_cache = nullptr;
UvoFFS *g_app = nullptr;

// Compares addresses and does not read through entry, so it can be asked about a pointer whose
// entry may already have been freed.
bool inList(UvoFFS *fs, const UvoFFSCache *entry) {
  for (UvoFFSCache *c = fs->cacheList; c; c = c->next)
    if (c == entry) return true;
  return false;
}

// Takes the entry out of the doubly linked list and frees its buffer, then the entry that held the
// pointer to it. No other pointer to the entry may be used afterwards; UvoFFS_cacheTimer clears
// fs->flushing before it comes here.
void unlinkEntry(UvoFFS *fs, UvoFFSCache *c) {
  if (c->prev) c->prev->next = c->next;
  else fs->cacheList = c->next;
  if (c->next) c->next->prev = c->prev;
  --fs->cacheCount;
  fs->freeFn(c->buffer, __FILE__, __LINE__);
  fs->freeFn(c, __FILE__, __LINE__);
}

// The blocks the tree holds: per directory 1 plus its continuations, per file 1 plus its data.
int countDir(UvoFFS *fs, const DirNode *d, const char *parentName) {
  // The directory's own block. A directory without continuations that holds one file with two data
  // blocks and one empty subdirectory gives 1 + 3 + 1 = 5.
  int n = 1;
  int conts = 0;
  int prev = d->block;
  int cont = rd16(UvoFFS_getBlock(fs, d->block) + kDirCont);
  // The step limit ends the walk even if the links form a ring. A continuation that does not name
  // the block before it is left out, together with all that follows it.
  for (int steps = 0; validBlock(fs, cont) && steps < fs->totalBlocks; ++steps) {
    const uint8_t *c = UvoFFS_getBlock(fs, cont);
    if (rd16(c + kContPrev) != prev) break;
    ++conts;
    prev = cont;
    cont = rd16(c + kContNext);
  }
  int files = 0, dirs = 0;
  for (const FileNode *f : d->files) {
    if (!(f->flags & kInUse)) continue;
    ++files;
    ++n;
    // The last argument tells whether the block is the file's first one, which keeps its link in a
    // different field from a data block. Zero ends the chain.
    int b = nextBlock(fs, f->block, true);
    for (int steps = 0; b != 0 && steps < fs->totalBlocks; ++steps) {
      ++n;
      b = nextBlock(fs, b, false);
    }
  }
  for (const DirNode *s : d->dirs) {
    if (!(s->flags & kInUse)) continue;
    ++dirs;
    n += countDir(fs, s, d->name);
  }
  if (conts > 0)
    UVO_FFS_LOG(7, "[SDK][FFS] UvoFFS_checkDirRecord() large dir '%.46s' found! parentDir='%.46s', files/dirs=%d/%d\n",
                d->name, d->parent ? parentName : "/", files, dirs);
  return n + conts;
}

// Tells whether a live node stands behind a directory slot. The low 15 bits are the block number
// and kFileBit picks the list: 0x0012 is the directory at block 18, the same number with kFileBit
// is the file at block 18.
bool hasNode(const DirNode *d, uint16_t entry) {
  const int b = entry & 0x7FFF;
  if (entry & kFileBit) {
    for (const FileNode *f : d->files)
      if ((f->flags & kInUse) && f->block == b) return true;
  } else {
    for (const DirNode *s : d->dirs)
      if ((s->flags & kInUse) && s->block == b) return true;
  }
  return false;
}

// Reads without repairing: the file's first block must name its directory, and every data block
// must be marked used and name the block before it.
void checkFileBlock(UvoFFS *fs, const FileNode *f, const DirNode *d) {
  if (!isUsed(fs, f->block)) assertFailed("[SDK][FFS] UvoFFS_checkFileBlock() The status we get is NULL!\n");
  if (rd16(UvoFFS_getBlock(fs, f->block) + kFileParent) != d->block)
    assertFailed("[SDK][FFS] UvoFFS_checkFileBlock() There is something wrong!\n");
  int prev = f->block;
  int b = nextBlock(fs, f->block, true);
  for (int steps = 0; b != 0 && steps < fs->totalBlocks; ++steps) {
    if (!isUsed(fs, b)) assertFailed("[SDK][FFS] UvoFFS_checkFileBlock() The status we get is NULL!\n");
    if (rd16(UvoFFS_getBlock(fs, b) + kDataPrev) != prev)
      assertFailed("[SDK][FFS] UvoFFS_checkFileBlock() There is something wrong!\n");
    prev = b;
    b = nextBlock(fs, b, false);
  }
}

// Checks both directions: every filled slot must have a node, and every live node must have a used
// block that points back to its parent. Recursion follows the nodes, not the slots.
void checkDirBlock(UvoFFS *fs, const DirNode *d) {
  if (!isUsed(fs, d->block)) assertFailed("[SDK][FFS] UvoFFS_checkDirBlock() The status we get is NULL!\n");
  // The root has no parent, so its parent field is not looked at.
  if (d->parent && rd16(UvoFFS_getBlock(fs, d->block) + kDirParent) != d->parent->block)
    assertFailed("[SDK][FFS] UvoFFS_checkDirBlock() There is something wrong!\n");
  forEachSlot(fs, d->block, [&](int, int, uint16_t e) {
    if (e != 0 && !hasNode(d, e)) assertFailed("[SDK][FFS] UvoFFS_checkDirBlock() Can not find the file record!\n");
    return true;
  });
  for (const FileNode *f : d->files)
    if (f->flags & kInUse) checkFileBlock(fs, f, d);
  for (const DirNode *s : d->dirs)
    if (s->flags & kInUse) checkDirBlock(fs, s);
}

// Zero marks an empty slot. The block is changed through the cache, so the write reaches flash
// later with its section; if the block can't be cached, the slot stays as it is.
void clearSlot(UvoFFS *fs, int block, int off) {
  uint8_t *p = UvoFFS_cacheFileBlock(fs, block);
  if (p == nullptr) return;
  wr16(p + off, 0);
  UvoFFS_uncacheFileBlock(fs, p, 0);
}

// Writes one 16-bit field at a byte offset in the block. The repair uses it to end a chain with 0
// or to lower a byte count.
void putField(UvoFFS *fs, int block, int off, unsigned value) {
  uint8_t *p = UvoFFS_cacheFileBlock(fs, block);
  if (p == nullptr) return;
  wr16(p + off, value);
  UvoFFS_uncacheFileBlock(fs, p, 0);
}

// A byte count past its block's capacity is cut to it.
void fixCount(UvoFFS *fs, int block, bool first) {
  const int off = first ? kFileCount : kDataCount;
  const int cap = first ? kFirstCap : kDataCap;
  // A count equal to the capacity is a full block and stays.
  if (rd16(UvoFFS_getBlock(fs, block) + off) <= cap) return;
  UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_fixFile() length past the block cut: block=%04x\n", block);
  putField(fs, block, off, static_cast<unsigned>(cap));
  // Every repair adds one to fixes, because UvoFFS_fixit compares the sum with the errors counted
  // for this instance.
  ++fs->fixes;
}

// Expects block maps that were cleared beforehand: a block already marked used here belongs to
// something the repair visited earlier.
void fixFile(UvoFFS *fs, FileNode *f, DirNode *d) {
  const int first = f->block;
  if (first == 0) {
    assertFailed("[SDK][FFS] UvoFFS_fixFile() The file has not been created!\n");
    return;
  }
  if (rd16(UvoFFS_getBlock(fs, first) + kFileParent) != d->block) {
    UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_fixFile() file not attached to parentDir block=%04x\n", first);
    // The slot's value is rebuilt from the block number to find it in the directory. The node is
    // dropped and none of its blocks is marked, so they all count as free afterwards.
    removeEntry(fs, d->block, static_cast<uint16_t>(kFileBit + first));
    f->flags = 0;
    ++fs->fixes;
    return;
  }
  // Marked before the chain is followed, so a link that leads back to the first block is seen as
  // taken.
  UvoFFS_markBlockUsed(fs, first);
  fixCount(fs, first, true);
  int prev = first;
  int next = rd16(UvoFFS_getBlock(fs, first) + kFileFirstData);
  for (int steps = 0; next != 0; ++steps) {
    const uint8_t *p = validBlock(fs, next) ? UvoFFS_getBlock(fs, next) : nullptr;
    const bool loop = steps >= 65535;
    // A block is accepted if it is in range, not yet taken and names its predecessor. With the
    // chain 5, 9, 5 block 9 is accepted, then 5 is found used and the link in block 9 is set to 0.
    // If two files share a block, the one visited first keeps it.
    if (p == nullptr || isUsed(fs, next) || rd16(p + kDataPrev) != prev || loop) {
      if (loop)
        UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_fixFile() potentially deadloop linklist block=%04x prev=%04x\n", next, prev);
      else
        UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_fixFile() broken link block=%04x prev=%04x\n", next, prev);
      // The cut is made in the last good block, so the data up to there is kept. The link's place
      // depends on whether that block is the file's first.
      putField(fs, prev, prev == first ? kFileFirstData : kDataNext, 0);
      ++fs->fixes;
      return;
    }
    UvoFFS_markBlockUsed(fs, next);
    fixCount(fs, next, false);
    prev = next;
    next = rd16(p + kDataNext);
  }
}

// Works depth first from the root. It marks what it accepts, so blocks that no accepted entry
// leads to remain free in the rebuilt maps.
void fixDir(UvoFFS *fs, DirNode *d) {
  if (d != fs->root && rd16(UvoFFS_getBlock(fs, d->block) + kDirParent) != d->parent->block) {
    UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_fixFile() FixDir: dir not attached to parentDir block=%04x\n", d->block);
    // A directory's slot holds the plain block number, without kFileBit. Returning here leaves the
    // whole subtree unmarked.
    removeEntry(fs, d->parent->block, d->block);
    d->flags = 0;
    ++fs->fixes;
    return;
  }
  // Marked before the slots are visited, so a slot that names this directory or one above it is
  // refused and the recursion ends.
  UvoFFS_markBlockUsed(fs, d->block);
  // Handles one slot: it either leads to a node that is then repaired, or it is cleared and
  // counted as one fix.
  auto fixSlot = [&](int block, int off) {
    const uint16_t e = rd16(UvoFFS_getBlock(fs, block) + off);
    if (e == 0) return;
    const int b = e & 0x7FFF;
    // The node of the entry, unless another entry already led to its block.
    if (e & kFileBit) {
      bool refused = false;
      for (FileNode *f : d->files) {
        // The used test settles duplicates. If two slots name the file at block 7, the first leads
        // to fixFile, which marks 7; the second finds it used and is cleared. After fixFile the
        // slot is done, since a detached file has already been removed and counted there.
        if ((f->flags & kInUse) && f->block == b && !isUsed(fs, b)) {
          fixFile(fs, f, d);
          return;
        }
        // The search goes on after a refused node, and the slot is cleared below.
        if ((f->flags & kRefused) && f->block == b) {
          refused = true;
          f->flags = 0;
        }
      }
      // A file the mount refused has logged its line already.
      if (!refused) UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_fixFile() file not attached to dir block=%04x\n", b);
    } else {
      for (DirNode *s : d->dirs) {
        if ((s->flags & kInUse) && s->block == b && !isUsed(fs, b)) {
          fixDir(fs, s);
          return;
        }
      }
      UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_fixFile() dir not attached to parentdir block=%04x\n", b);
    }
    clearSlot(fs, block, off);
    ++fs->fixes;
  };
  // Slots are 16 bits wide, so slot 3 lies at kDirEntries + 6.
  for (int i = 0; i < kDirSlots; ++i) fixSlot(d->block, kDirEntries + 2 * i);
  // Continuation blocks are kept as far as each names the block before it.
  int prev = d->block;
  int cont = rd16(UvoFFS_getBlock(fs, d->block) + kDirCont);
  while (cont != 0) {
    const uint8_t *c = validBlock(fs, cont) ? UvoFFS_getBlock(fs, cont) : nullptr;
    // Each accepted continuation is marked, so a ring of them stops at the first block met again.
    if (c == nullptr || isUsed(fs, cont) || rd16(c + kContPrev) != prev) {
      UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_fixDir() broken continuation cut: block=%04x prev=%04x\n", cont, prev);
      // Slots in the blocks cut off here are not visited, so what they name stays unmarked.
      putField(fs, prev, prev == d->block ? kDirCont : kContNext, 0);
      ++fs->fixes;
      break;
    }
    // Marked before its own slots are handled, so that none of them can claim this block.
    UvoFFS_markBlockUsed(fs, cont);
    for (int i = 0; i < kContSlots; ++i) fixSlot(cont, kContEntries + 2 * i);
    prev = cont;
    // Fetched again, because clearing slots may have written to this block through the cache.
    cont = rd16(UvoFFS_getBlock(fs, cont) + kContNext);
  }
}

// Logs the tree and, if names is given, collects the file names. These are bare names without a
// path, so equal names in different directories appear more than once.
void listDir(UvoFFS *fs, const DirNode *d, std::vector<std::string> *names) {
  UVO_FFS_LOG(7, "[SDK][FFS] UvoFFS_checkListDir() %s%.46s%s\n", "", d->name, d->parent ? "/" : "");
  for (const FileNode *f : d->files) {
    if (!(f->flags & kInUse)) continue;
    const std::string_view name = fieldName(UvoFFS_getBlock(fs, f->block) + kFileName);
    // The size is the sum of the byte counts along the chain: blocks holding 100 and 40 bytes
    // print as 140 bytes, 2 blocks.
    int size = blockCount(fs, f->block, true), blocks = 1;
    int b = nextBlock(fs, f->block, true);
    for (int steps = 0; b != 0 && steps < fs->totalBlocks; ++steps) {
      size += blockCount(fs, b, false);
      ++blocks;
      b = nextBlock(fs, b, false);
    }
    UVO_FFS_LOG(7, "[SDK][FFS] UvoFFS_checkListDir() %s  %.*s(size is %d bytes, %d blocks used)\n", "",
                static_cast<int>(name.size()), name.data(), size, blocks);
    if (names) names->emplace_back(name);
  }
  for (const DirNode *s : d->dirs)
    if (s->flags & kInUse) listDir(fs, s, names);
}

}  // namespace

namespace uvoffs {

// Writes all pending sections and waits for each, unlike the stepwise UvoFFS_cacheTimer. It takes
// entries with users too, and returns false if at least one section could not be confirmed.
bool flushNow(UvoFFS *fs) {
  if (ramMode(fs) || fs->write == nullptr) return true;
  bool confirmed = true;
  for (UvoFFSCache *c = fs->cacheList; c; c = c->next) {
    // The entry being flushed is written again even if it is not dirty, since its earlier write
    // has not been confirmed yet.
    if (c->address == nullptr || (!(c->flags & kDirty) && c != fs->flushing)) continue;
    const int64_t now = sdk_time_getMs();
    c->flushStart = now;
    c->flags &= ~kDirty;
    // The wait below replaces the timer's, so the timer must not go on watching this entry.
    if (c == fs->flushing) fs->flushing = nullptr;
    fs->write(c->address, c->buffer, fs->sectionSize, 0);
    // Confirmed by the status (when there is one) and by the flash holding the buffer; polled
    // on the steady clock, which a test clock never holds still.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(fs->flushTimeout);
    bool written = false;
    for (;;) {
      // The status alone is not enough, the contents must match as well. The test runs before the
      // deadline is looked at, so it is made at least once.
      written = (fs->status == nullptr || fs->status(c->address, fs->sectionSize) == 1) &&
                std::memcmp(c->address, c->buffer, static_cast<size_t>(fs->sectionSize)) == 0;
      if (written || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!written) {
      UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_flushNow() section not written: addr=0x%08lx\n",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(c->address)));
      // Dirty again, so a later call or the timer retries it; the remaining sections are still
      // tried.
      c->flags |= kDirty;
      confirmed = false;
    }
  }
  return confirmed;
}

}  // namespace uvoffs

extern "C" {

// First brings a running flush to its end, then may start the next one. While a flush is still
// running the function returns early, which keeps it to one at a time.
void UvoFFS_cacheTimer(UvoFFS *fs, int hold) {
  if (fs == nullptr || ramMode(fs)) return;
  const int64_t now = sdk_time_getMs();
  UvoFFSCache *e = fs->flushing;
  // The entry may have left the list since the flush began, so its pointer is tested before it is
  // read.
  if (e != nullptr && !inList(fs, e)) fs->flushing = e = nullptr;
  if (e != nullptr) {
    const int64_t elapsed = now - e->flushStart;
    bool done = false, timedOut = false;
    if (fs->status) {
      if (elapsed < UVO_FFS_FIRST_POLL) return;
      if (fs->status(e->address, fs->sectionSize) == 1) {
        done = true;
      } else if (elapsed > fs->flushTimeout) {
        UVO_FFS_LOG(1,
                    "[SDK][FFS] UvoFFS_cacheTimer() shit... you haven't finished writing FLASH block '0x%lx' in %d "
                    "seconds!!!",
                    static_cast<unsigned long>(reinterpret_cast<uintptr_t>(e->address)), fs->flushTimeout / 1000);
        UVO_FFS_LOG(1,
                    "[SDK][FFS] UvoFFS_cacheTimer() this cache is reused now - MAYBE the destination address in FLASH "
                    "equals to last time's it told");
        UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_cacheTimer() in this case, you should manage to CANCEL last action SAFELY!!!\n");
        timedOut = true;
      }
    } else {
      UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_cacheTimer() shit... there is no uvo_nvram_status()?!!! ");
      timedOut = elapsed > fs->flushTimeout;
    }
    if (!done && !timedOut) return;
    UVO_FFS_LOG(7, "[SDK][FFS] UvoFFS_cacheTimer() flush-end: addr=0x%08lx tm=%d, status=%s\n",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(e->address)), static_cast<int>(now),
                done ? "done" : "timeout");
    // Cleared before the outcome is handled, since the entry may be freed below.
    fs->flushing = nullptr;
    if (done) {
      // The buffer changed during the write, so comparing it with flash would say nothing. The
      // entry stays dirty and its delay starts anew: ended at 10000, it is due again from 13200.
      if (e->flags & kDirty) {
        UVO_FFS_LOG(7, "[SDK][FFS] UvoFFS_cacheTimer() but it is dirty again!\n");
        e->flushStart = now;
      } else if (std::memcmp(e->address, e->buffer, static_cast<size_t>(fs->sectionSize)) != 0) {
        UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_cacheTimer() CacheFlush failed\n");
        // flushStart keeps the start of the failed write. Started at 1000 and ended at 5000, the
        // entry is already past its 3200 ms, so the next call can write it again.
        e->flags |= kDirty;
        return;
      } else if (e->users == 0) {
        // The list shrinks by one for each confirmed entry while it has more than three, so 4
        // becomes 3. With three or fewer, or with hold set, the entry is emptied but keeps its
        // buffer for reuse.
        if (hold == 0 && fs->cacheCount > 3) {
          UVO_FFS_LOG(7, "[SDK][FFS] UvoFFS_cacheTimer() 2: temp cache addr=0x%08lx freed\n",
                      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(e->address)));
          unlinkEntry(fs, e);
        } else {
          // A null address marks an empty entry, which the flush loops skip.
          e->address = nullptr;
          e->section = nullptr;
          e->users = 0;
          e->loadTime = e->accessTime = e->flushStart = 0;
          e->flags = 0;
        }
      }
    } else {
      e->flags |= kDirty;
      // With the delay counted from now, this entry is passed over in the loop below and another
      // dirty one gets its turn.
      e->flushStart = now;
    }
  }
  // Start at most one flush.
  for (UvoFFSCache *c = fs->cacheList; c; c = c->next) {
    // An entry with users may still be changing, so it waits until they are gone.
    if (c->address == nullptr || c->users != 0 || !(c->flags & kDirty) || now - c->flushStart < UVO_FFS_FLUSH_DELAY)
      continue;
    UVO_FFS_LOG(7, "[SDK][FFS] UvoFFS_cacheTimer() flush-start: addr=0x%08lx tm=%d total_size=%d (%d caches used)\n",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(c->address)), static_cast<int>(now),
                fs->totalSize, fs->cacheCount);
    c->flushStart = now;
    // Cleared before the write, so that a change made while it runs sets the flag again and is
    // noticed at the end of the flush.
    c->flags &= ~kDirty;
    fs->flushing = c;
    if (fs->write) fs->write(c->address, c->buffer, fs->sectionSize, 0);
    break;
  }
}

void UvoFFS_checkTimer(UvoFFS *fs) {
  // A period of 0 turns the periodic check off.
  if (fs == nullptr || fs->checkPeriod == 0) return;
  const int64_t now = sdk_time_getMs();
  if (now - fs->lastCheck <= fs->checkPeriod) return;
  UVO_FFS_LOG(7, "[SDK][FFS] UvoFFS_checkTimer() (FS_id=%d) checking consistency of 0x%lx(size=0x%x)...\n", fs->id,
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(fs)), static_cast<unsigned>(fs->totalSize));
  UvoFFS_check(fs);
  fs->lastCheck = now;
}

// Counts the used blocks twice, from the maps and from the tree, and compares the sums. Then it
// follows the links. The result is 1 if the sums differ; a bad link is reported through
// assertFailed and does not change it.
int UvoFFS_check(UvoFFS *fs) {
  if (fs == nullptr) return 0;
  int byMap = 0;
  if (ramMode(fs)) {
    for (int i = 0; i < fs->totalBlocks; ++i) byMap += fs->blockMap[i] != 0;
  } else {
    for (int s = 0; s < fs->sectionCount; ++s) {
      int n = 0;
      for (int i = 0; i < fs->blocksPerSection; ++i) n += fs->sections[s].map[i] != 0;
      // In flash mode each section also keeps a counter, which must agree with its own map.
      if (n != fs->sections[s].used)
        assertFailed("[SDK][FFS] UvoFFS_check() check: blocks used from block map is %d, from counter is %d\n", n,
                     fs->sections[s].used);
      byMap += n;
    }
  }
  const int byTree = countDir(fs, fs->root, "/") + pendingBlocks(fs);
  // Used for the log lines alone, where RAM mode shows 0.
  const int total = ramMode(fs) ? 0 : fs->sectionCount * fs->blocksPerSection;
  if (byMap == byTree) {
    UVO_FFS_LOG(7, "[SDK][FFS] UvoFFS_check() check: now blocks used=%d(total=%d)\n", byMap, total);
  } else {
    UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_check() check by BLOCKMAP used=%d total=%d\n", byMap, total);
    UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_check() check by DIRSTRUCT used=%d total=%d\n", byTree, total);
    assertFailed("[SDK][FFS] UvoFFS_check() The result we calculated is error!\n");
  }
  checkDirBlock(fs, fs->root);
  return byMap != byTree ? 1 : 0;
}

// Needs the tree to be built and its errors counted. The maps are emptied first and then filled by
// fixDir, because the repair reads a set mark as a block already claimed.
void UvoFFS_fixit(UvoFFS *fs) {
  if (fs == nullptr) return;
  if (ramMode(fs)) {
    std::memset(fs->blockMap, 0, static_cast<size_t>(fs->totalBlocks));
  } else {
    for (int s = 0; s < fs->sectionCount; ++s) {
      std::memset(fs->sections[s].map, 0, static_cast<size_t>(fs->blocksPerSection));
      fs->sections[s].used = 0;
    }
  }
  // The counters go back to zero along with the maps, so that the marks set by fixDir are counted
  // from nothing.
  fs->usedBlocks = 0;
  fixDir(fs, fs->root);
  UVO_FFS_LOG(1, "[SDK][FFS] UvoFFS_fixFile() %d errors %d fixes\n", fs->errors, fs->fixes);
  if (fs->errors != fs->fixes) assertFailed("[SDK][FFS] UvoFFS_fixit() Haven't fix all error!\n");
  // Run last, to compare the rebuilt maps with the repaired tree.
  UvoFFS_check(fs);
}

// Lists to the log, and to the caller if both names and count are given. The caller owns the table
// and each string in it, and releases them with free.
int UvoFFS_list(UvoFFS *fs, char ***names, int *count) {
  if (fs == nullptr) return 0;
  std::vector<std::string> found;
  listDir(fs, fs->root, (names && count) ? &found : nullptr);
  if (names && count) {
    *names = nullptr;
    *count = 0;
    // Without files the caller gets a null table and a count of 0.
    if (!found.empty()) {
      auto **table = static_cast<char **>(std::calloc(found.size(), sizeof(char *)));
      if (table == nullptr) return 0;
      for (const std::string &n : found) {
        char *copy = static_cast<char *>(std::malloc(n.size() + 1));
        // Out of memory ends the copying; the caller gets the names copied so far, and count
        // covers just those.
        if (copy == nullptr) break;
        std::memcpy(copy, n.c_str(), n.size() + 1);
        table[(*count)++] = copy;
      }
      *names = table;
    }
  }
  return 0;
}

// Replaces all three instances at once. Pass null for one that is about to go away, so that the
// timer no longer uses it.
void sdk_ffs_timerInstances(UvoFFS *basic, UvoFFS *cache, UvoFFS *app) {
  g_basic = basic;
  g_cache = cache;
  g_app = app;
}

void sdk_ffs_timer(void) {
  // With several rounds, a section whose comparison failed in one round can be started again in
  // the next. A check that has just run is not repeated until its period has passed.
  for (int round = 0; round < 3; ++round) {
    for (UvoFFS *fs : {g_basic, g_cache, g_app}) {
      if (fs == nullptr) continue;
      UvoFFS_cacheTimer(fs, 0);
      UvoFFS_checkTimer(fs);
    }
  }
}

}  // extern "C"
