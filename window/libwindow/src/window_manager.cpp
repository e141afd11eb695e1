// The window manager: registry, message ring, message dispatch, key routing, system-event
// fan-out, broadcasts and synchronous sends.
#include "window_internal.h"

#include "sdk_time.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

using namespace win;

namespace {

// Set by WindowManager_new, which overwrites any earlier value. WindowManager_delete clears it
// only when the manager being deleted is the current one.
WindowManager *g_manager = nullptr;

// Nodes per registry block. A block is one fixed array, so a node keeps its address until
// unregistering empties and erases its block, even when the block table grows.
constexpr int kBlockNodes = 16;
// One slot of the ring stays free, so a capacity of 128 holds 127 messages before it grows.
constexpr int kRingStart = 128;
constexpr int kRingGrowth = 64;

const char *nameOf(const GfxWindow *w) { return w && w->name ? w->name : ""; }

// Keeps only the low 32 bits of a pointer, which is enough for the log lines that use it but not
// for finding a window again.
unsigned addr(const void *p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// Picks the messages that WindowManager_xwnd_proc routes through WindowManager_procInputEvent and
// follows with a paint. A message matched neither here nor by a branch there lands in the final
// else, which fans it out.
bool isInput(int m) {
  return (m >= 0x1801 && m <= 0x1803) || (m >= 0x1810 && m <= 0x1814) || m == 0x1821 || m == 0x1823 ||
         (m >= 0x1830 && m <= 0x1833) || m == 0x8021 || m == 0x8027 || m == 0x8028;
}

// Loops over siblings and recurses only into children, so the recursion is as deep as the tree,
// not as long as the window list. A node without a window prints nothing, but its children are
// still visited.
void dumpNode(WindowRegistry *n, int depth) {
  for (; n; n = n->next) {
    GfxWindow *w = n->window;
    std::string indent(static_cast<size_t>(depth) * 2, ' ');
    if (w)
      WIN_LOG(10,
              "[Window][MANAGER] %sname=%-46s  paint=%d inv=%d icon=%d hide=%d style=%04x addr=%08x x=%d y=%d w=%d "
              "h=%d\n",
              indent.c_str(), nameOf(w), (n->paint & kNodePainting) ? 1 : 0, (n->paint & kNodeInvalid) ? 1 : 0,
              (n->state & kNodeIconized) ? 1 : 0, (n->state & kNodeHidden) ? 1 : 0, w->style, addr(w), w->x, w->y,
              w->width, w->height);
    dumpNode(n->firstChild, depth + 1);
  }
}

// Keeps topmost children behind all others in the sibling list. With children A, B, T, where T is
// topmost, a plain C goes after B and gives A, B, C, T, while a topmost U goes after T. The node's
// own prev and next must be null on entry, which holds for a fresh node and after unlinkChild.
void insertChild(WindowRegistry *parent, WindowRegistry *node) {
  node->parent = parent;
  WindowRegistry *last = parent->lastChild;
  auto linkAfter = [parent, node](WindowRegistry *after) {
    node->prev = after;
    node->next = after->next;
    if (after->next)
      after->next->prev = node;
    else
      parent->lastChild = node;
    // Comes last because the steps above still read the old successor from after->next.
    after->next = node;
  };
  if (!last) {
    parent->firstChild = parent->lastChild = node;
  } else if (!hasStyle(last->window, XWND_STYLE_TOPMOST) || hasStyle(node->window, XWND_STYLE_TOPMOST)) {
    linkAfter(last);
  } else {
    WindowRegistry *c = last;
    while (c && hasStyle(c->window, XWND_STYLE_TOPMOST)) c = c->prev;
    if (c) {
      linkAfter(c);
    } else {
      // Every existing child is topmost, so the plain node becomes the new head and its prev stays
      // null.
      node->next = parent->firstChild;
      parent->firstChild->prev = node;
      parent->firstChild = node;
    }
  }
}

// Detaches the node from its parent and siblings but leaves its own children attached. The cleared
// pointers are what insertChild expects if the node is linked again. A node without a parent, such
// as the root, is accepted.
void unlinkChild(WindowRegistry *node) {
  WindowRegistry *parent = node->parent;
  if (node->prev) node->prev->next = node->next;
  if (node->next) node->next->prev = node->prev;
  if (parent) {
    if (parent->firstChild == node) parent->firstChild = node->next;
    if (parent->lastChild == node) parent->lastChild = node->prev;
  }
  node->prev = node->next = nullptr;
  node->parent = nullptr;
}

// Where a node sits in the block table, or -1.
int blockOf(const WindowManager *wm, const WindowRegistry *node) {
  for (size_t b = 0; b < wm->blocks.size(); ++b) {
    const WindowRegistry *first = wm->blocks[b].nodes.get();
    // Blocks are separate allocations, so the block is found by address range. The index is what
    // unregister needs to lower the block's use count and erase it.
    if (node >= first && node < first + kBlockNodes) return static_cast<int>(b);
  }
  return -1;
}

// The root has depth 0 and its children 1. Sorting by falling depth puts children ahead of their
// parents when windows are torn down.
int depthOf(const WindowRegistry *n) {
  int d = 0;
  for (; n && n->parent; n = n->parent) ++d;
  return d;
}

// Every registered node, in block order.
std::vector<WindowRegistry *> allNodes(WindowManager *wm) {
  // The returned node pointers hold only until their block is erased, so callers that run
  // callbacks copy the windows out first and look each one up again.
  std::vector<WindowRegistry *> out;
  for (WindowBlock &b : wm->blocks)
    for (int i = 0; i < kBlockNodes; ++i)
      if (b.nodes[i].window) out.push_back(&b.nodes[i]);
  return out;
}


// A snapshot of the windows of the z-order, top first, and where a walk from `node` starts.
// Callbacks may create and destroy windows (and free registry blocks) while a walk runs, so
// the walk looks each window's node up again before it touches it.
struct TopDown {
  std::vector<GfxWindow *> windows;
  // Index into windows. Zero starts at the topmost window, and windows.size() makes the walk
  // empty.
  size_t start = 0;
};

// The z-order is stored bottom to top, so it is read backwards. For A, B, C with C on top and node
// B, windows becomes C, B, A and start is 1, so the walk covers B and then A. The root is not in
// the z-order, so a walk from it keeps start at 0 and covers everything.
TopDown topDown(WindowManager *wm, WindowRegistry *node) {
  TopDown t;
  bool found = false;
  for (auto it = wm->zorder.rbegin(); it != wm->zorder.rend(); ++it) {
    if (*it == node) t.start = t.windows.size(), found = true;
    t.windows.push_back((*it)->window);
  }
  // From a window outside the z-order nothing is walked.
  if (node != wm->root && !found) t.start = t.windows.size();
  return t;
}

// Derives mouse messages from touch ones. 0x1830 stores the start position, and a 0x1831 more than
// 10 away on either axis becomes a move. From (100,100), a move to (110,100) does nothing, but one
// to (111,100) sends 0x1810 and clears touchNeedMouseDown, so the closing 0x1832 no longer sends
// the down/up pair.
void touchConvert(WindowManager *wm, int message, uintptr_t p1) {
  if (!p1) return;
  int32_t kind = 0;
  uint32_t pos = 0;
  // p1 must point to at least 8 readable bytes, since both fields are read before kind is checked.
  // Copying with memcpy means the address needs no particular alignment.
  std::memcpy(&kind, reinterpret_cast<const void *>(p1), 4);
  std::memcpy(&pos, reinterpret_cast<const char *>(p1) + 4, 4);
  WIN_LOG(7, "[Window] touch event:%d, needMouseDown:%d,touchStartPosition:(%d,%d),pos,%d\n", message,
          wm->touchNeedMouseDown, highWord(wm->touchStart), lowWord(wm->touchStart), static_cast<int>(pos));
  if (kind != 1) return;
  if (message == 0x1830) {
    wm->touchStart = pos;
    wm->touchNeedMouseDown = 1;
  } else if (message == 0x1831) {
    if (std::abs(highWord(pos) - highWord(wm->touchStart)) > 10 || std::abs(lowWord(pos) - lowWord(wm->touchStart)) > 10) {
      // Stays cleared until the next 0x1830, so returning near the start position does not bring
      // the down/up pair back.
      wm->touchNeedMouseDown = 0;
      WIN_LOG(7, "[Window] touch event,post mouse move event\n");
      WindowManager_procInputEvent(wm, wm->root, 0x1810, pos, 256);
    }
  } else if (message == 0x1832 && wm->touchNeedMouseDown) {
    WIN_LOG(7, "[Window] touch event,post mouse down/up event\n");
    WindowManager_procInputEvent(wm, wm->root, 0x1813, pos, 256);
    WindowManager_procInputEvent(wm, wm->root, 0x1812, pos, 256);
    wm->touchNeedMouseDown = 0;
  }
}

}  // namespace

namespace win {

// Compares addresses and never reads through the window pointer, so it can be asked about a window
// that a callback may already have deleted. Unlike WindowManager_xwnd_getDrawStatus, it logs
// nothing on a miss. A node waiting for deferred destruction is still found.
WindowRegistry *liveNode(WindowManager *wm, const GfxWindow *window) {
  if (!wm || !window) return nullptr;
  for (WindowBlock &b : wm->blocks)
    for (int i = 0; i < kBlockNodes; ++i)
      if (b.nodes[i].window == window) return &b.nodes[i];
  return nullptr;
}

// Position 0 is the bottom. The result is -1 for a node outside the z-order, which includes the
// root.
int zIndex(const WindowManager *wm, const WindowRegistry *node) {
  for (size_t i = 0; i < wm->zorder.size(); ++i)
    if (wm->zorder[i] == node) return static_cast<int>(i);
  return -1;
}

// The test is strict: a node is not its own ancestor, and a null node has none.
bool isAncestor(const WindowRegistry *ancestor, const WindowRegistry *node) {
  for (const WindowRegistry *p = node ? node->parent : nullptr; p; p = p->parent)
    if (p == ancestor) return true;
  return false;
}

// The order of the tests decides. A child with a parent takes the parent's word even if it is
// topmost itself, and a style with both TOPMOST and OVERLAY gets the topmost word. The resulting
// levels, from low to high, are inert, ordinary, topmost and overlay.
uint32_t zorderWord(uint32_t style, const GfxWindow *parent) {
  if ((style & XWND_STYLE_CHILD) && parent) return parent->zorder;
  if (style & XWND_STYLE_TOPMOST) return 0x2100000;
  if (style & XWND_STYLE_OVERLAY) return 0x4100000;
  if (style & XWND_STYLE_INERT) return 0;
  return 0x1100000;
}

void zRemove(WindowManager *wm, WindowRegistry *node) {
  auto it = std::find(wm->zorder.begin(), wm->zorder.end(), node);
  if (it != wm->zorder.end()) wm->zorder.erase(it);
  node->inZorder = false;
}

// Inserts before the first entry with a strictly greater word, so among equals the newest window
// ends up on top. With words 0, 0x1100000, 0x2100000, a new 0x1100000 goes to index 2. The
// window's zorder must be set beforehand, and a later change of it needs a zRemove and a new
// insert to keep the vector sorted.
void zInsertSorted(WindowManager *wm, WindowRegistry *node) {
  if (node->inZorder) {
    WIN_LOG(7, "[GFX][MANAGER] [WindowManager_xwnd_reduceZorder] may not happen!!!!!\n");
    zRemove(wm, node);
  }
  auto it = std::find_if(wm->zorder.begin(), wm->zorder.end(),
                         [node](WindowRegistry *e) { return e->window->zorder > node->window->zorder; });
  wm->zorder.insert(it, node);
  node->inZorder = true;
}

void printZorder(WindowManager *wm) {
  WIN_LOG(50, "[GFX][MANAGER] Window manager zorder is:\n");
  for (auto it = wm->zorder.rbegin(); it != wm->zorder.rend(); ++it) {
    WindowRegistry *n = *it;
    // Each z-order entry must still have its window here, which is why unregister takes a node out
    // of the z-order before wiping it.
    GfxWindow *w = n->window;
    WIN_LOG(50, "[GFX][MANAGER]\t name=%-46s paint=%d inv=%d icon=%d style=%04x xwnd=%08x zorder=%08x\n", nameOf(w),
            (n->paint & kNodePainting) ? 1 : 0, (n->paint & kNodeInvalid) ? 1 : 0, (n->state & kNodeIconized) ? 1 : 0,
            w->style, addr(w), w->zorder);
  }
}

}  // namespace win

WindowManager *WindowManager_get() { return g_manager; }

// Starts with one empty block and no root, so the first window registered becomes the root.
// Screen, frame-buffer and page sizes begin equal; WindowManager_changeScreenSize later moves the
// screen and page sizes and treats the frame-buffer size as the limit.
WindowManager *WindowManager_new(int width, int height) {
  auto *wm = new WindowManager();
  wm->width = wm->fbWidth = wm->pageWidth = width;
  wm->height = wm->fbHeight = wm->pageHeight = height;
  wm->queueCapacity = kRingStart;
  wm->queue.assign(kRingStart, WindowMessage{});
  WindowBlock first;
  first.nodes = std::make_unique<WindowRegistry[]>(kBlockNodes);
  wm->blocks.push_back(std::move(first));
  wm->nodeCapacity = kBlockNodes;
  // Set up for the screen without a frame buffer of its own: the damage is empty.
  WIN_LOG(7, "[Window][MANAGER] [WindowManager_setup] buf=%x, w/h=%d/%d, bufW/bufH=%d/%d.", 0u, width, height, width,
          height);
  wm->damageX1 = wm->bufWidth, wm->damageY1 = wm->bufHeight, wm->damageX2 = 0, wm->damageY2 = 0;
  g_manager = wm;
  return wm;
}

// Runs in two passes: every window gets its destroy state while the registry is still complete,
// and only then are windows unregistered and deleted. Null is accepted.
void WindowManager_delete(WindowManager *wm) {
  if (!wm) return;
  if (wm->root) WindowManager_dumpTree(wm);
  // Every window learns it goes, children before parents.
  std::vector<WindowRegistry *> nodes = allNodes(wm);
  // Depths come from the live parent links, so the sort has to happen before any window is
  // notified or unlinked.
  std::stable_sort(nodes.begin(), nodes.end(),
                   [](WindowRegistry *a, WindowRegistry *b) { return depthOf(a) > depthOf(b); });
  std::vector<GfxWindow *> windows;
  // Windows are kept instead of nodes, because a destroy callback may unregister others and so
  // erase the block a node lives in.
  for (WindowRegistry *n : nodes) windows.push_back(n->window);
  for (GfxWindow *w : windows) {
    WindowRegistry *n = WindowManager_xwnd_getDrawStatus(wm, w);
    if (n) call(w, XWND_MSG_STATE, XWND_STATE_DESTROY, 0);
  }
  // The list is read afresh, since callbacks may have changed the registry. It can be walked while
  // blocks are erased because it runs in block order: a block goes only with its last window, and
  // by then the walk has finished with it.
  for (WindowRegistry *n : allNodes(wm)) {
    GfxWindow *w = n->window;
    if (WindowManager_unregister(wm, w) >= 0) xwnd_delete(w);
  }
  if (g_manager == wm) g_manager = nullptr;
  delete wm;
}

// A lookup through liveNode that also logs a null or unregistered window. Use liveNode directly
// where a missing window is an expected outcome.
WindowRegistry *WindowManager_xwnd_getDrawStatus(WindowManager *wm, GfxWindow *window) {
  if (!window) {
    WIN_LOG(7, "[Window][MANAGER] xwnd null\n");
    return nullptr;
  }
  if (WindowRegistry *n = liveNode(wm, window)) return n;
  WIN_LOG(7,
          "[Window][MANAGER] WindowManager_xwnd_getDrawStatus: no registry found for xwnd 0x%x (%d %d %d %d)\n",
          addr(window), 0, 0, 0, 0);
  return nullptr;
}

void WindowManager_dumpTree(WindowManager *wm) {
  WIN_LOG(10, "[Window][MANAGER] WindowManager Status: (time=%d)\n", static_cast<int>(sdk_time_getMs()));
  if (wm->root) dumpNode(wm->root, 0);
}

// WindowManager_paint does nothing unless this bit is set. A request made while a paint pass is
// running is logged, and the bit is set all the same.
void WindowManager_setPaintPending(WindowManager *wm, bool on) {
  if (on) {
    if (wm->flags & kWmPaintRunning) WIN_LOG(7, "[Window][MANAGER] WindowManager dontnot set paint event!!!\n");
    wm->flags |= kWmPaintPending;
  } else {
    wm->flags &= ~kWmPaintPending;
  }
}

// Returns the number of registered windows, the new one included. A parent that is null or not
// registered falls back to the root. window->zorder must already be set, since the insert into the
// z-order sorts by it.
int WindowManager_register(WindowManager *wm, GfxWindow *window, GfxWindow *parent) {
  // Without this the search below would find no free node and leave the pointer null. With 16
  // windows in one block, the seventeenth adds a block and raises the capacity to 32.
  if (wm->registeredCount >= wm->nodeCapacity) {
    WindowBlock b;
    b.nodes = std::make_unique<WindowRegistry[]>(kBlockNodes);
    wm->blocks.push_back(std::move(b));
    wm->nodeCapacity += kBlockNodes;
  }
  WindowRegistry *node = nullptr;
  for (WindowBlock &b : wm->blocks) {
    if (b.used >= kBlockNodes) continue;
    for (int i = 0; i < kBlockNodes && !node; ++i)
      if (!b.nodes[i].window) node = &b.nodes[i];
    if (node) {
      ++b.used;
      break;
    }
  }
  *node = WindowRegistry{};
  node->window = window;
  // The link runs both ways, and unregister has to clear this side as well, or the window would
  // point at a released node.
  window->node = node;
  ++wm->registeredCount;
  WindowRegistry *parentNode = parent ? WindowManager_xwnd_getDrawStatus(wm, parent) : nullptr;
  if (!parentNode) parentNode = wm->root;
  if (!wm->root)
    wm->root = node;
  else
    insertChild(parentNode, node);
  // Assigned, not or-ed, so a new window starts neither iconized nor hidden and owes one full
  // repaint.
  node->state = kNodeRepaintWhole;
  WIN_LOG(10, "[Window][MANAGER] WindowManager_register: xwnd(\"%s\")=0x%x \n", nameOf(window), addr(window));
  WindowManager_dumpTree(wm);
  // The root stays out of the z-order. The walks in topDown and the paint pass depend on this and
  // treat it separately.
  if (node != wm->root) zInsertSorted(wm, node);
  return wm->registeredCount;
}

// Returns the index of the block the window was in, or -1 when the window was not removed. Callers
// delete the window only on a result of 0 or more.
int WindowManager_unregister(WindowManager *wm, GfxWindow *window) {
  if (!window) return -1;
  // Entries are blanked in place, so head and tail stay valid and the pump later consumes them
  // without delivery. This comes before the broadcast check, so a window whose removal is deferred
  // loses its queued messages too.
  for (WindowMessage &m : wm->queue)
    if (m.window == window) m = WindowMessage{};
  // A broadcast is walking the blocks by index, and erasing one would shift the rest under it. The
  // node is only marked here, and the outermost broadcast destroys it when it ends.
  if (wm->flags & kWmBroadcast) {
    if (WindowRegistry *n = WindowManager_xwnd_getDrawStatus(wm, window)) n->paint |= kNodeDestroyPending;
    wm->flags |= kWmDeferredDestroy;
    return -1;
  }
  WindowRegistry *node = WindowManager_xwnd_getDrawStatus(wm, window);
  if (!node) {
    WIN_LOG(7, "[Window][MANAGER] !!!xwnd manager unregister this xwnd(%x).\n", addr(window));
    WIN_LOG(20, "[Window][MANAGER] WindowManager_unregister error: xwnd(\"%s\")=0x%x \n", nameOf(window), addr(window));
    return -1;
  }
  if (wm->focus == window) wm->focus = nullptr;
  if (node->link) {
    WindowRegistry *partner = WindowManager_xwnd_getDrawStatus(wm, node->link);
    // A popup's link is one-way, so the partner is unhooked only if it really points back at this
    // window.
    if (partner && partner->link == window) partner->link = nullptr;
  }
  WIN_LOG(50, "[Window][MANAGER] [WindowManager_unregister] before xwnd(\"%s\")=0x%x \n", nameOf(window), addr(window));
  printZorder(wm);
  // The area being uncovered is queued for the other windows now, while the node still has the
  // z-order position that WindowManager_overlapPass looks up.
  if (node->parent && visible(node) && window->dc) {
    const Xdc *dc = window->dc;
    WindowManager_overlapPass(wm, node, dc->x, dc->y, dc->x + dc->w, dc->y + dc->h);
    WindowManager_setPaintPending(wm, true);
  }
  // Children of a window that goes stay registered: they move to its parent, so no node
  // ever points at a released one.
  while (WindowRegistry *child = node->firstChild) {
    unlinkChild(child);
    if (node->parent) insertChild(node->parent, child);
  }
  // Tree and z-order are separate structures, and the node has to leave both before it is wiped.
  unlinkChild(node);
  if (node->inZorder) zRemove(wm, node);
  if (wm->root == node) wm->root = nullptr;
  const int block = blockOf(wm, node);
  *node = WindowRegistry{};
  window->node = nullptr;
  // The use count drops in the first test, so it stays right even when the block is kept. An
  // emptied block is released unless it is the last one, and the capacity shrinks with it. After
  // the erase the node pointer must not be used.
  if (block >= 0 && --wm->blocks[static_cast<size_t>(block)].used == 0 && wm->blocks.size() > 1) {
    wm->blocks.erase(wm->blocks.begin() + block);
    wm->nodeCapacity -= kBlockNodes;
  }
  --wm->registeredCount;
  if (wm->root) {
    GfxWindow *next = WindowManager_nextFocusCandidate(wm, nullptr);
    // Posted instead of called, so the focus moves when the queue is next pumped and not in the
    // middle of the removal.
    if (next && next != window) WindowManager_xwnd_postMessage(wm, next, XWND_MSG_STATE, XWND_STATE_SETFOCUS, 0);
  }
  WIN_LOG(50, "[Window][MANAGER] [WindowManager_unregister] after xwnd(\"%s\")=0x%x \n", nameOf(window), addr(window));
  return std::max(block, 0);
}

// The manager's own window slots are cleared even when the removal was put off by a broadcast, so
// none of them keeps naming a window on its way out.
void WindowManager_destroyWindow(WindowManager *wm, GfxWindow *window) {
  if (!wm || !window) return;
  const int result = WindowManager_unregister(wm, window);
  for (GfxWindow **slot : {&wm->cursorWindow, &wm->inputMethodWindow, &wm->mainFrameWindow, &wm->softKeyboardWindow,
                           &wm->focus})
    if (*slot == window) *slot = nullptr;
  // With -1 the window is either unregistered or deferred. In the deferred case the end of the
  // broadcast calls this again, and the delete happens then.
  if (result >= 0) xwnd_delete(window);
}

// ---- The message ring ----------------------------------------------------------------

int WindowManager_xwnd_postMessage(WindowManager *wm, GfxWindow *window, int message, uintptr_t p1, uintptr_t p2) {
  // A null window stands for the root window. The result is 0 on every path, whether or not
  // anything was queued.
  if (!window) window = wm->root ? wm->root->window : nullptr;
  if (!window || !WindowManager_xwnd_getDrawStatus(wm, window)) return 0;
  const int cap = wm->queueCapacity;
  if (p1 == 0) {
    // A newer (window, message) with p1 0 replaces the queued one; other messages of the
    // window stay, so a queued move to (0, 0) is not lost to a refresh.
    std::vector<WindowMessage> kept;
    // The replacement joins at the tail and does not take the old entry's place. With A/5/0,
    // B/5/0, A/5/7 queued as window/message/p1, posting A/5/0 leaves B/5/0, A/5/7, A/5/0. p2 plays
    // no part in the match.
    for (int i = wm->queueHead; i != wm->queueTail; i = (i + 1) % cap) {
      const WindowMessage &m = wm->queue[static_cast<size_t>(i)];
      if (m.window == window && m.message == message && m.p1 == 0) continue;
      kept.push_back(m);
    }
    int i = wm->queueHead;
    for (const WindowMessage &m : kept) {
      wm->queue[static_cast<size_t>(i)] = m;
      i = (i + 1) % cap;
    }
    // Blanks the slots freed by the compaction. It must run before queueTail moves, because the
    // old tail is where it stops.
    for (int j = i; j != wm->queueTail; j = (j + 1) % cap) wm->queue[static_cast<size_t>(j)] = WindowMessage{};
    wm->queueTail = i;
  } else if (message == XWND_MSG_SYSTEM) {
    // With a non-zero p1 a system message is delivered at once through the fan-out and never
    // queued. With p1 0 it took the branch above and is queued for the one window.
    WindowManager_fanOutSystemEvent(wm, wm->root, message, p1, p2);
    return 0;
  }
  // Head equal to tail means empty, so the ring counts as full with one slot left. At capacity 128
  // with 127 queued it grows to 192, and the entries are unrolled to start at 0 because wrapped
  // positions would be wrong under the new capacity.
  if ((wm->queueTail + 1) % wm->queueCapacity == wm->queueHead) {
    // Grow by 64 entries, keeping the order of what is queued.
    std::vector<WindowMessage> grown(static_cast<size_t>(wm->queueCapacity + kRingGrowth));
    int n = 0;
    for (int i = wm->queueHead; i != wm->queueTail; i = (i + 1) % wm->queueCapacity)
      grown[static_cast<size_t>(n++)] = wm->queue[static_cast<size_t>(i)];
    wm->queue = std::move(grown);
    wm->queueCapacity += kRingGrowth;
    wm->queueHead = 0;
    wm->queueTail = n;
  }
  wm->queue[static_cast<size_t>(wm->queueTail)] = WindowMessage{window, message, p1, p2};
  wm->queueTail = (wm->queueTail + 1) % wm->queueCapacity;
  WIN_LOG(20, "[Window][MANAGER] [WindowManager_xwnd_postMessage] message=%d,wParam/lParam=%d/%d for '%s'\n", message,
          static_cast<int>(p1), static_cast<int>(p2), nameOf(window));
  return 0;
}

// Takes at most one message and returns 1 if it took one, even one that could not be delivered; 0
// means the ring is empty. Callers can therefore loop on the result to drain the queue.
int WindowManager_pumpMessage(WindowManager *wm) {
  if (wm->queueHead == wm->queueTail) return 0;
  // Taken off the ring before delivery: the callback may post (and grow the ring).
  WindowMessage m = wm->queue[static_cast<size_t>(wm->queueHead)];
  wm->queue[static_cast<size_t>(wm->queueHead)] = WindowMessage{};
  wm->queueHead = (wm->queueHead + 1) % wm->queueCapacity;
  GfxWindow *w = m.window;
  // Unregister blanked this entry, so it is used up without a delivery.
  if (!w) return 1;
  WindowRegistry *node = WindowManager_xwnd_getDrawStatus(wm, w);
  if (!node) return 1;
  switch (m.message) {
    case XWND_MSG_SETDIMENSION: {
      const int x = highWord(m.p1), y = lowWord(m.p1);
      int width = highWord(m.p2), height = lowWord(m.p2);
      // Cuts the size at the right and bottom screen edges. On a screen 1280 wide, x 1000 with
      // width 400 becomes width 280.
      width = std::min(width, wm->width - x);
      height = std::min(height, wm->height - y);
      WIN_LOG(7, "[GFX][FOCUS]proc setDimension msg (%d,%d,%d,%d)\n", x, y, width, height);
      xwnd_setDimension(wm, w, x, y, width, height, 0);
      // The node is read again through the window and checked for null, instead of trusting the
      // one looked up before the call.
      if (w->node) w->node->paint |= kNodeChanged;
      break;
    }
    case 18:
      // Goes to the focus window instead of the addressee, and is dropped when nothing has focus
      // or the addressee already holds it.
      if (wm->focus && wm->focus != w) call(wm->focus, m.message, m.p1, m.p2);
      break;
    case 0x1801:
    case 0x1802:
    case 0x8021:
    case 0x8027:
    case 0x8028:
      // Routing starts at the addressed window, so windows above it are not offered the message in
      // the first walk.
      WindowManager_procInputEvent(wm, node, m.message, m.p1, m.p2);
      break;
    case XWND_MSG_MANAGER:
      // Posted to the desktop (no window given): command 1 announces an edit window.
      if (m.p1 == XWND_MANAGER_SHOW_ROOT_CHILDREN && wm->root && w == wm->root->window)
        WindowManager_tellEditWindow(wm, m.p2);
      else
        call(w, m.message, m.p1, m.p2);
      break;
    case XWND_MSG_STATE:
      if (m.p1 == XWND_STATE_SETFOCUS)
        WindowManager_xwnd_setFocus(wm, w, m.message, m.p1, m.p2);
      else if (m.p1 == XWND_STATE_KILLFOCUS)
        WindowManager_xwnd_killFocus(wm, w, m.message, m.p1, m.p2);
      else
        call(w, m.message, m.p1, m.p2);
      break;
    default:
      call(w, m.message, m.p1, m.p2);
  }
  return 1;
}

// ---- Dispatch ---------------------------------------------------------------------------

int WindowManager_xwnd_proc(WindowManager *wm, int message, uintptr_t p1, uintptr_t p2) {
  const int64_t start = sdk_time_getMs();
  if (message && p1 && message != XWND_MSG_REPAINT)
    WIN_LOG(10, "[Window][MANAGER] [WindowManager_xwnd_proc] received message=0x%x, wParam=0x%x ,time=%d.\n", message,
            static_cast<unsigned>(p1), static_cast<int>(start));
  if (!wm || wm->registeredCount == 0) return 0;
  // Posted messages are handled before the incoming one, including those that callbacks post
  // during this loop.
  while (WindowManager_pumpMessage(wm)) {
  }
  int result = 0;
  bool paint = false;
  if (message == 0x000F || message == XWND_MSG_PREPAINT || message == XWND_MSG_SYSTEM || message == 0x8024 ||
      message == 0x8025 || message == 0x8026) {
    // No paint is requested in this branch. WindowManager_paint itself comes through here with
    // XWND_MSG_PREPAINT, so painting from it would nest one pass in another.
    WindowManager_fanOutSystemEvent(wm, wm->root, message, p1, p2);
    WindowManager_broadcast(wm, XWND_MSG_REPAINT, p1, 0);
  } else if (isInput(message)) {
    const char *kind = message == 0x1802 ? "keydown" : message == 0x1801 ? "keyup" : nullptr;
    if (kind) WIN_LOG(7, "[Window] %s, begin, p1=%d, p2=%d\n", kind, static_cast<int>(p1), static_cast<int>(p2));
    WindowManager_procInputEvent(wm, wm->root, message, p1, p2);
    if (kind) WIN_LOG(7, "[Window] %s, end, p1=%d, p2=%d\n", kind, static_cast<int>(p1), static_cast<int>(p2));
    // Windows see the touch message itself first, and then any mouse messages derived from it.
    if (message >= 0x1830 && message <= 0x1832) touchConvert(wm, message, p1);
    WindowManager_broadcast(wm, XWND_MSG_REPAINT, p1, 1);
    paint = true;
    result = 1;
  } else if (message == XWND_MSG_REPAINT) {
    const int64_t now = sdk_time_getMs();
    // Repaint messages may arrive often, so the tree dump is limited to one every 10 seconds.
    if (now - wm->lastDump > 10000) {
      WindowManager_dumpTree(wm);
      wm->lastDump = now;
    }
    WindowManager_broadcast(wm, XWND_MSG_REPAINT, p1, 0);
    // Delivers one message that the first round may have posted, so the second round sees its
    // effect. Anything further waits for the next call.
    WindowManager_pumpMessage(wm);
    WindowManager_broadcast(wm, XWND_MSG_REPAINT, p1, 0);
    paint = true;
  } else if (message == XWND_MSG_SOCKET) {
    WIN_LOG(10, "[Window][MANAGER] [WindowManager_xwnd_proc] received socket event : 0x%x \n",
            static_cast<unsigned>(p1));
    WindowManager_broadcast(wm, XWND_MSG_SOCKET, p1, p2);
  } else if (message == XWND_MSG_MANAGER) {
    if (p1 == XWND_MANAGER_SHOW_ROOT_CHILDREN) WindowManager_tellEditWindow(wm, p2);
    else if (p1 == 12 || (p1 >= 14 && p1 <= 17)) WindowManager_broadcast(wm, XWND_MSG_MANAGER, p1, p2);
  } else if (message == XWND_MSG_PAINT) {
    WIN_LOG(7, "[Window][MANAGER] event paint should not happen\n");
  } else {
    WindowManager_fanOutSystemEvent(wm, wm->root, message, p1, p2);
    WindowManager_broadcast(wm, XWND_MSG_REPAINT, p1, 0);
    WIN_LOG(7, "[Window][MANAGER] illegal event type(%d) %d \n", message, (wm->flags & kWmPaintPending) ? 1 : 0);
  }
  // Comes after all handlers have run, so one pass picks up everything they invalidated. It
  // returns at once when no paint is pending.
  if (paint) WindowManager_paint(wm);
  WIN_LOG(7, "[Window][MANAGER] end (%d)\n", message);
  const int64_t spent = sdk_time_getMs() - start;
  if (spent > 30 || (message && p1 && message != XWND_MSG_REPAINT))
    WIN_LOG(20, "[Window][MANAGER] proc message=0x%x, wParam=0x%x end .time=%d, spend=%d. \n", message,
            static_cast<unsigned>(p1), static_cast<int>(sdk_time_getMs()), static_cast<int>(spent));
  return result;
}

// ---- Key routing ------------------------------------------------------------------------

int WindowManager_procInputEvent(WindowManager *wm, WindowRegistry *node, int message, uintptr_t p1, uintptr_t p2) {
  // Routes in three stages. Windows with the key-event style are offered the message from the
  // starting node downwards: answer 2 ends the routing, 1 passes to the next window, and anything
  // else ends the walk. Then the topmost suitable focusable window gets it, and a non-zero answer
  // is final. Last comes the window of the node the call started from.
  if (!wm || !node) return 0;
  GfxWindow *own = node->window;
  if (node == wm->root) {
    WIN_LOG(20, "[Window][MANAGER] received  GFX_KEY_DOWN - 0x%x\n", static_cast<unsigned>(p1));
    WindowManager_dumpTree(wm);
  }
  printZorder(wm);
  const TopDown snap = topDown(wm, node);
  const std::vector<GfxWindow *> &windows = snap.windows;
  const size_t start = snap.start;
  const bool key = message == 0x1801 || message == 0x1802;
  for (size_t i = start; i < windows.size(); ++i) {
    GfxWindow *w = windows[i];
    WindowRegistry *n = liveNode(wm, w);
    if (!n) continue;
    if ((n->state & kNodeIconized) && !(n->state & kNodeHidden)) continue;
    // While another window has focus, a widget-style window is passed over. With no focus set it
    // takes part like the rest.
    const bool takesPart =
        hasStyle(w, XWND_STYLE_KEYEVENT) && !(wm->focus && wm->focus != w && hasStyle(w, XWND_STYLE_WIDGET));
    if (!takesPart) {
      if (key && w->name && !std::strcmp(w->name, "MainFrame"))
        WIN_LOG(7,
                "[Window] check main frame flags,XWND_STYLE_KEYEVENT=%d, highLightXwnd=%d, currentWindow=%d, "
                "XWND_STYLE_WIDGET=%d\n",
                hasStyle(w, XWND_STYLE_KEYEVENT) ? 1 : 0, addr(wm->focus), addr(w), hasStyle(w, XWND_STYLE_WIDGET) ? 1 : 0);
      continue;
    }
    // A window is skipped when one of its ancestors lies above it in the snapshot, so a parent
    // placed over its child answers for it. Childless windows directly under the root cannot have
    // such an ancestor and avoid the search.
    if (!(n->parent == wm->root && !n->firstChild)) {
      bool descendant = false;
      for (size_t j = 0; j < i && !descendant; ++j)
        if (WindowRegistry *above = liveNode(wm, windows[j]); above && isAncestor(above, n)) descendant = true;
      if (descendant) {
        WIN_LOG(7, "[Window] is same type window, ignore key event\n");
        continue;
      }
    }
    // A bypassing window counts as having answered 1, so the message moves on without its callback
    // being run.
    const int r = w->keyBypass ? 1 : call(w, message, p1, p2);
    if (r == 2) return 1;
    if (r != 1) break;
  }
  // The default target: the first focusable window from the top.
  for (GfxWindow *w : windows) {
    WindowRegistry *n = liveNode(wm, w);
    if (!n || (n->state & kNodeIconized) || disabled(w) || !hasStyle(w, XWND_STYLE_FOCUS)) continue;
    if (wm->focus && wm->focus != w && hasStyle(w, XWND_STYLE_WIDGET)) continue;
    WIN_LOG(50, "[Window][MANAGER] [WindowManager_procInputEvent] name='%s'\n", nameOf(w));
    if (const int r = call(w, message, p1, p2)) return r;
    break;
  }
  // The callbacks above may have destroyed the starting window, so its address is looked up before
  // it is called.
  if (!WindowManager_xwnd_getDrawStatus(wm, own)) return 0;
  return call(own, message, p1, p2);
}

// Offers the message to windows with the system-event style, top first. Answer 2 stops the walk
// and returns 1, answer 1 continues, and any other answer stops and is returned. Without a taker
// the result is 0. Hidden windows are left out for XWND_MSG_PREPAINT only.
int WindowManager_fanOutSystemEvent(WindowManager *wm, WindowRegistry *node, int message, uintptr_t p1, uintptr_t p2) {
  if (!wm || !node) return 0;
  if (node == wm->root) {
    WIN_LOG(20, "[Window][MANAGER] received  system event - 0x%x\n", static_cast<unsigned>(message));
    WindowManager_dumpTree(wm);
  }
  printZorder(wm);
  const TopDown snap = topDown(wm, node);
  int result = 0;
  for (size_t i = snap.start; i < snap.windows.size(); ++i) {
    GfxWindow *w = snap.windows[i];
    WindowRegistry *n = liveNode(wm, w);
    if (!n || (n->state & kNodeIconized) || !hasStyle(w, XWND_STYLE_SYSEVENT) ||
        hasStyle(w, XWND_STYLE_INERT))
      continue;
    if (message == XWND_MSG_PREPAINT) {
      if (n->state & kNodeHidden) continue;
      // The lock is let go while a view lays out and draws.
      int depth = 0;
      // depth carries what the release reports over to the retake. Other threads may change the
      // registry in between, so the next turn has to look its window up again.
      window_manager_release_lock_for_callback(&depth);
      result = call(w, message, p1, p2);
      window_manager_retake_lock(depth);
    } else {
      result = call(w, message, p1, p2);
    }
    if (result == 2) return 1;
    if (result != 1) return result;
  }
  return result;
}

void WindowManager_tellEditWindow(WindowManager *wm, uintptr_t editWindow) {
  if (!wm) return;
  // A web view announces its window (the edit window) to the popup-style windows: the input
  // method's among them learns where its text goes.
  std::vector<GfxWindow *> targets;
  for (WindowRegistry *n : allNodes(wm))
    if (n->window && hasStyle(n->window, XWND_STYLE_POPUP) && !(n->paint & kNodeDestroyPending))
      targets.push_back(n->window);
  // Targets were collected beforehand because a callback may change the registry, and each is
  // looked up again in case an earlier one removed it.
  for (GfxWindow *w : targets)
    if (WindowManager_xwnd_getDrawStatus(wm, w)) call(w, 1, editWindow, 0);
}

// Reaches every window with a callback in block order, regardless of z-order, style or visibility.
// The broadcast flag makes unregister postpone removals until the outermost broadcast ends.
void WindowManager_broadcast(WindowManager *wm, int message, uintptr_t p1, uintptr_t p2) {
  if (!wm) return;
  wm->flags |= kWmBroadcast;
  ++wm->broadcastDepth;
  // Indexes, not iterators: a callback may add a block.
  for (size_t b = 0; b < wm->blocks.size(); ++b) {
    for (int i = 0; i < kBlockNodes; ++i) {
      WindowRegistry *n = &wm->blocks[b].nodes[i];
      GfxWindow *w = n->window;
      if (w && w->callback && !(n->paint & kNodeDestroyPending)) w->callback(w->user, message, p1, p2);
    }
  }
  // A nested broadcast leaves here, because clearing the flag now would let windows be removed
  // under the outer walk.
  if (--wm->broadcastDepth > 0) return;
  wm->flags &= ~kWmBroadcast;
  if (!(wm->flags & kWmDeferredDestroy)) return;
  wm->flags &= ~kWmDeferredDestroy;
  std::vector<WindowRegistry *> pending;
  for (WindowRegistry *n : allNodes(wm))
    if (n->paint & kNodeDestroyPending) pending.push_back(n);
  // Deepest windows go first, so a pending child is gone before its parent and is not moved to the
  // grandparent just to be destroyed.
  std::stable_sort(pending.begin(), pending.end(),
                   [](WindowRegistry *a, WindowRegistry *b) { return depthOf(a) > depthOf(b); });
  std::vector<GfxWindow *> windows;
  for (WindowRegistry *n : pending) windows.push_back(n->window);
  // The broadcast flag is already clear, so each call now removes its window for real and may
  // erase a block. That is why windows were copied out of the nodes.
  for (GfxWindow *w : windows) WindowManager_destroyWindow(wm, w);
}

// ---- Synchronous sends ------------------------------------------------------------------

int WindowManager_send(WindowManager *wm, GfxWindow *window, int message, uintptr_t p1, uintptr_t p2) {
  if (!wm) return 0;
  if (!window) window = wm->root ? wm->root->window : nullptr;
  // p2 points to a size that is both input and output. On result 1 the request was cut to the
  // frame buffer, and the size actually used is written back.
  if (message == XWND_MSG_MANAGER && p1 == XWND_MANAGER_SCREEN_SIZE) {
    auto *size = reinterpret_cast<GfxScreenSize *>(p2);
    if (!size) return 0;
    const int r = WindowManager_changeScreenSize(wm, size->width, size->height);
    if (r == 1) size->width = wm->fbWidth, size->height = wm->fbHeight;
    return r;
  }
  if (message == XWND_MSG_MANAGER && p1 == 7) return 0;
  if (message == XWND_MSG_SYSTEM) {
    WindowManager_fanOutSystemEvent(wm, wm->root, message, p1, p2);
    return 1;
  }
  if (message == XWND_MSG_MANAGER && p1 == XWND_MANAGER_SHOW_ROOT_CHILDREN) {
    WindowManager_tellEditWindow(wm, p2);
    return 1;
  }
  // The paint pass tests this flag before each window and stops there. With p2 equal to 1 the
  // pending paint is dropped as well.
  if (message == XWND_MSG_MANAGER && p1 == XWND_MANAGER_PAUSE_PAINT) {
    wm->flags |= kWmPaintPaused;
    if (p2 == 1) wm->flags &= ~kWmPaintPending;
    return 1;
  }
  if (message == XWND_MSG_MANAGER && p1 == 10) return 1;
  // The commands above belong to the manager and work without a registered target; everything from
  // here on needs one.
  WindowRegistry *node = window ? WindowManager_xwnd_getDrawStatus(wm, window) : nullptr;
  if (!node) return 0;
  if (message == XWND_MSG_MANAGER) {
    switch (p1) {
      case XWND_MANAGER_REPAINT_WHOLE:
        // Dropping the old dirty rectangle first makes the queueing below start from the window's
        // present bounds instead of uniting with a stale area.
        node->paint &= ~kNodeInvalid;
        node->state |= kNodeRepaintWhole;
        WindowManager_queueSubtree(node, window->x, window->y, window->width, window->height);
        return 1;
      case 3:
      case 13:
        return 1;
      case XWND_MANAGER_INVALIDATE:
        if (p2 == 3) WindowManager_invalidate(wm, window, window->x, window->y, window->width, window->height);
        return 1;
      case XWND_MANAGER_LINK: {
        auto *partner = reinterpret_cast<GfxWindow *>(p2);
        WindowRegistry *pnode = partner ? WindowManager_xwnd_getDrawStatus(wm, partner) : nullptr;
        if (partner && !pnode) return 0;
        // A popup only remembers its partner, whose style and link stay untouched. For other
        // windows the link is set on both sides.
        if (hasStyle(window, XWND_STYLE_POPUP)) {
          node->link = partner;
          return 1;
        }
        if (partner) {
          const uint32_t bits = XWND_STYLE_TOPMOST | XWND_STYLE_OVERLAY;
          // The partner takes over this window's topmost and overlay bits, so the pair shares a
          // level. If this window is topmost and the partner overlay, the partner becomes topmost,
          // and its word drops to 0x2100000 unless it inherits from a parent.
          const uint32_t style = (partner->style & ~bits) | (window->style & bits);
          if (style != partner->style) {
            partner->style = style;
            partner->zorder = zorderWord(style, parentWindow(pnode));
            // The z-order is sorted by the word that just changed, so the partner must be taken
            // out and inserted again.
            if (pnode->inZorder) {
              zRemove(wm, pnode);
              zInsertSorted(wm, pnode);
            }
          }
          node->link = partner;
          pnode->link = window;
        } else {
          if (node->link)
            if (WindowRegistry *old = WindowManager_xwnd_getDrawStatus(wm, node->link); old && old->link == window)
              old->link = nullptr;
          node->link = nullptr;
        }
        return 1;
      }
      default:
        break;
    }
  }
  return call(window, message, p1, p2);
}
