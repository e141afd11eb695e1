// The VOD message service: one global record with a queue (handler, head, tail) per module id.
// Senders link behind the tail under the "OSIQ" semaphore; a delivery pass unlinks one head at
// a time under it and calls the handler and the message's release procedure without it, so a
// handler may send again, to its own queue too (delivered in the same pass, since the head is
// read again after each message). Lock order: "OSIQ" is the only lock and nothing is called
// out while it is held except the release procedures of messages that are thrown away.
#include "osi_ipc.h"

#include <atomic>
#include <cstring>

#include "mc_mem.h"
#include "sdk_os.h"
#include "vod_misc_log.h"

namespace {

struct OsiIpcQueue {
  OsiMsgHandler pfunc;
  OsiMsg *head;
  OsiMsg *tail;
};

struct OsiIpcService {
  OsiIpcQueue *g_stOsiIpcQueue[EN_NULL_MODULE];
  void *lock;
  uint16_t currentModule;
};

std::atomic<OsiIpcService *> g_Osi_Ipc{nullptr};

void *heapAlloc(size_t size) {
  void *block = McMem_malloc(size, __FILE__, __LINE__);
  if (block) std::memset(block, 0, size);
  return block;
}
void heapFree(void *block) { McMem_free(block, __FILE__, __LINE__); }

void lock(OsiIpcService *service) { sdk_os_sem_wait(service->lock, -1); }
void unlock(OsiIpcService *service) { sdk_os_sem_post(service->lock); }

// Runs with the lock held: the release procedure must not call back into the service.
void discard(OsiMsg *msg) {
  VOD_LOG("[OSI] pmsg = 0x%x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(msg)));
  if (msg->release)
    msg->release(msg);
  else
    heapFree(msg);
}

void discardQueue(OsiIpcQueue *queue) {
  OsiMsg *msg = queue->head;
  queue->head = queue->tail = nullptr;
  while (msg) {
    OsiMsg *next = msg->next;
    discard(msg);
    msg = next;
  }
}

void freeService(OsiIpcService *service) {
  for (OsiIpcQueue *queue : service->g_stOsiIpcQueue)
    if (queue) heapFree(queue);
  heapFree(service);
}

uint32_t payloadWord(const OsiMsg *msg, int index) {
  uint32_t word;
  std::memcpy(&word, msg->payload + 4 * index, sizeof word);
  return word;
}

}  // namespace

extern "C" int Voip_OSI_Ipc_Init(void) {
  if (g_Osi_Ipc) return 0;
  auto *service = static_cast<OsiIpcService *>(heapAlloc(sizeof(OsiIpcService)));
  if (!service) {
    VOD_FAILED_RETURN();
    return -1;
  }
  for (auto &queue : service->g_stOsiIpcQueue) {
    queue = static_cast<OsiIpcQueue *>(heapAlloc(sizeof(OsiIpcQueue)));
    if (!queue) {
      VOD_FAILED_RETURN();
      freeService(service);
      return -1;
    }
  }
  service->lock = sdk_os_sem_create("OSIQ", 1, 0);
  if (!service->lock) {
    VOD_FAILED_RETURN();
    freeService(service);
    return -1;
  }
  VOD_LOG("[PTL][OSI] ipc init create semi name OSIQ!\n");
  g_Osi_Ipc = service;
  return 0;
}

extern "C" void Voip_OSI_Ipc_UnInit(void) {
  OsiIpcService *service = g_Osi_Ipc;
  if (!service) return;
  VOD_LOG("[OSI] Voip_OSI_Ipc_UnInit() be called g_Osi_Ipc = 0x%x\n",
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(service)));
  lock(service);
  for (OsiIpcQueue *queue : service->g_stOsiIpcQueue) {
    discardQueue(queue);
    queue->pfunc = nullptr;
  }
  g_Osi_Ipc = nullptr;
  unlock(service);
  sdk_os_sem_destroy(service->lock);
  VOD_LOG("[OSI] tavrix_porting_sem_destroy() be called!\n");
  VOD_LOG("[OSI] free queue\n");
  freeService(service);
  VOD_LOG("[OSI] Voip_OSI_Ipc_UnInit() end\n");
}

extern "C" int Voip_OSI_Ipc_Register(unsigned int moduleId, OsiMsgHandler handler) {
  OsiIpcService *service = g_Osi_Ipc;
  if (moduleId >= EN_NULL_MODULE || !handler || !service) return -1;
  OsiIpcQueue *queue = service->g_stOsiIpcQueue[moduleId];
  lock(service);
  if (queue->pfunc) {
    unlock(service);
    return -1;
  }
  queue->pfunc = handler;
  discardQueue(queue);
  unlock(service);
  return 0;
}

extern "C" int Voip_OSI_SendMsg(OsiMsg *msg) {
  OsiIpcService *service = g_Osi_Ipc;
  if (!msg || !service) return -1;
  unsigned destId = msg->dstId;
  if (destId >= EN_NULL_MODULE) {
    VOD_ASSERT_FAILED();
    VOD_LOG("[OSI]Voip_OSI_SendMsg : destId >= EN_NULL_MODULE || pstMsg == NULL \n");
    return -1;
  }
  OsiIpcQueue *queue = service->g_stOsiIpcQueue[destId];
  VOD_LOG("[OSI] Voip_OSI_SendMsg(srcId=%u,dstId=%u,msgtype=%u,app_handle = %d,tm=%u) be called!\n",
          msg->srcId, msg->dstId, msg->msgtype,
          static_cast<int>(reinterpret_cast<intptr_t>(msg->app_handle)),
          static_cast<unsigned>(sdk_time_getMs()));
  if (msg->srcId == 23 && (destId == 22 || destId == 24 || destId == 31))
    VOD_LOG("[OSI]Voip_OSI_SendMsg(iSocketId=%u,ulType=%u)\r\n", payloadWord(msg, 1), payloadWord(msg, 0));
  lock(service);
  // The handler is read under the lock: a module registering on another thread is seen whole.
  if (!queue->pfunc) {
    unlock(service);
    VOD_ASSERT_FAILED();
    VOD_LOG("[OSI]Voip_OSI_SendMsg : g_Osi_Ipc->g_stOsiIpcQueue[destId]->pfunc == NULL \n");
    return -1;
  }
  msg->next = nullptr;
  if (queue->tail)
    queue->tail->next = msg;
  else
    queue->head = msg;
  queue->tail = msg;
  unlock(service);
  return 0;
}

extern "C" void Voip_OSI_Ipc_MainProc(void) {
  OsiIpcService *service = g_Osi_Ipc;
  if (!service) return;
  for (uint16_t id = 0; id < EN_NULL_MODULE; ++id) {
    OsiIpcQueue *queue = service->g_stOsiIpcQueue[id];
    for (;;) {
      lock(service);
      OsiMsg *msg = queue->head;
      OsiMsgHandler handler = queue->pfunc;
      if (!msg || !handler) {
        unlock(service);
        break;
      }
      queue->head = msg->next;
      if (!queue->head) queue->tail = nullptr;
      msg->next = nullptr;
      service->currentModule = id;
      unlock(service);
      VOD_LOG("[OSI]Voip_OSI_Ipc_MainProc(srcId=%u,dstId=%u,app_handle=0x%x,msgtype=%u,time=%u) be called!\n",
              msg->srcId, msg->dstId, static_cast<unsigned>(reinterpret_cast<uintptr_t>(msg->app_handle)),
              msg->msgtype, static_cast<unsigned>(sdk_time_getMs()));
      OsiMsgRelease release = msg->release;
      handler(msg);
      if (release) release(msg);
    }
  }
}

extern "C" int Voip_OSI_ProcEvent(void) {
  int64_t start = sdk_time_getMs();
  Voip_OSI_Ipc_MainProc();
  int64_t spent = sdk_time_getMs() - start;
  if (spent > 100) VOD_LOG("[VOD] Voip_OSI_Ipc_MainProc use %u \n", static_cast<unsigned>(spent));
  return 0;
}

extern "C" void Voip_OSI_Ipc_PurgeTimerMsgs(unsigned int moduleId, uint32_t timerId) {
  OsiIpcService *service = g_Osi_Ipc;
  if (!service || moduleId >= EN_NULL_MODULE) return;
  OsiIpcQueue *queue = service->g_stOsiIpcQueue[moduleId];
  lock(service);
  OsiMsg *previous = nullptr;
  OsiMsg *msg = queue->head;
  while (msg) {
    OsiMsg *next = msg->next;
    if (msg->msgtype == 0 && payloadWord(msg, 0) == timerId) {
      if (previous)
        previous->next = next;
      else
        queue->head = next;
      if (queue->tail == msg) queue->tail = previous;
      heapFree(msg);
    } else {
      previous = msg;
    }
    msg = next;
  }
  unlock(service);
}

extern "C" uint16_t Voip_OSI_Ipc_GetCurModule(void) {
  OsiIpcService *service = g_Osi_Ipc;
  if (!service) return 0;
  lock(service);
  uint16_t id = service->currentModule;
  unlock(service);
  return id;
}
