// The native list: a singly linked list of pointers whose empty head points at itself.
#include "common/sdk_lib_log.h"
#include "mc_mem.h"
#include "sdk_containers.h"

namespace {

bool isEmpty(const NativeList *list) { return list->data == list && list->next == nullptr; }

NativeList *newNode() {
  return static_cast<NativeList *>(McMem_calloc(1, sizeof(NativeList), __FILE__, __LINE__));
}

}  // namespace

extern "C" {

NativeList *native_list_create(void) {
  NativeList *head = newNode();
  if (head != nullptr) head->data = head;
  return head;
}

NativeList *native_list_new(void) { return native_list_create(); }

int native_list_is_empty(const NativeList *list) { return list == nullptr || isEmpty(list) ? 1 : 0; }

NativeList *native_list_append(NativeList *list, void *data) {
  if (list == nullptr) {
    LIBSDK_FAILED_RETURN();
    return nullptr;
  }
  if (isEmpty(list)) {
    list->data = data;
    return list;
  }
  NativeList *last = list;
  while (last->next != nullptr) last = last->next;
  NativeList *node = newNode();
  if (node == nullptr) return nullptr;
  node->data = data;
  last->next = node;
  return node;
}

void native_list_free(NativeList *list) {
  while (list != nullptr) {
    NativeList *next = list->next;
    McMem_free(list, __FILE__, __LINE__);
    list = next;
  }
}

void native_list_dump(const NativeList *list) {
  // The empty head's data is the node itself, not text: nothing to show.
  if (list == nullptr || isEmpty(list)) return;
  for (const NativeList *node = list; node != nullptr; node = node->next)
    LIBSDK_LOG(7, "list->pdata=0x%s\n", node->data ? static_cast<const char *>(node->data) : "");
}

}  // extern "C"
