// AppXml elements: a name, attributes in insertion order, and either text content or a list
// of children with its last child kept for constant-time appends. Trees are freed depth
// first; the walks use an explicit stack so that a deep tree made by code cannot exhaust the
// thread's stack.
#include "appXml.h"

#include <cstring>
#include <vector>

#include "mc_mem.h"
#include "vod_misc_log.h"

extern "C" AppXmlElement *AppXmlElement_new(const char *name) {
  if (!name) {
    VOD_FAILED_RETURN();
    return nullptr;
  }
  auto *element = static_cast<AppXmlElement *>(McMem_calloc(1, sizeof(AppXmlElement), __FILE__, __LINE__));
  if (!element) {
    VOD_FAILED_RETURN();
    return nullptr;
  }
  element->name = McMem_strdup(name, __FILE__, __LINE__);
  if (!element->name) {
    VOD_FAILED_RETURN();
    McMem_free(element, __FILE__, __LINE__);
    return nullptr;
  }
  return element;
}

extern "C" int AppXmlElement_removeAttributes(AppXmlElement *element) {
  if (!element) {
    VOD_FAILED_RETURN();
    return -1;
  }
  AppXmlAttribute *attribute = element->attributes;
  while (attribute) {
    AppXmlAttribute *next = attribute->next;
    AppXmlAttribute_free(attribute);
    attribute = next;
  }
  element->attributes = nullptr;
  return 0;
}

extern "C" int AppXmlElement_free(AppXmlElement *element) {
  if (!element) {
    VOD_FAILED_RETURN();
    return -1;
  }
  AppXmlElement_removeAttributes(element);
  if (element->name) McMem_free(element->name, __FILE__, __LINE__);
  if (element->text) McMem_free(element->text, __FILE__, __LINE__);
  McMem_free(element, __FILE__, __LINE__);
  return 0;
}

extern "C" int AppXmlElement_freeTree(AppXmlElement *element) {
  if (!element) {
    VOD_FAILED_RETURN();
    return -1;
  }
  std::vector<AppXmlElement *> pending{element};
  while (!pending.empty()) {
    AppXmlElement *e = pending.back();
    pending.pop_back();
    for (AppXmlElement *c = e->firstChild; c; c = c->nextSibling) pending.push_back(c);
    AppXmlElement_free(e);
  }
  return 0;
}

extern "C" int AppXmlElement_removeChildren(AppXmlElement *element) {
  if (!element) {
    VOD_FAILED_RETURN();
    return -1;
  }
  AppXmlElement *child = element->firstChild;
  while (child) {
    AppXmlElement *next = child->nextSibling;
    AppXmlElement_freeTree(child);
    child = next;
  }
  element->firstChild = element->lastChild = nullptr;
  element->childCount = 0;
  return 0;
}

extern "C" AppXmlElement *AppXmlElement_appendChild(AppXmlElement *parent, AppXmlElement *child) {
  if (!parent || !child || parent->text) {
    VOD_FAILED_RETURN();
    return nullptr;
  }
  child->nextSibling = nullptr;
  if (parent->lastChild)
    parent->lastChild->nextSibling = child;
  else
    parent->firstChild = child;
  parent->lastChild = child;
  ++parent->childCount;
  return child;
}

extern "C" AppXmlAttribute *AppXmlElement_getAttribute(const AppXmlElement *element, const char *name) {
  if (!element || !name) return nullptr;
  for (AppXmlAttribute *a = element->attributes; a; a = a->next)
    if (a->name && std::strcmp(a->name, name) == 0) return a;
  return nullptr;
}

extern "C" int AppXmlElement_setAttribute(AppXmlElement *element, const char *name, const char *value) {
  if (!element || !name || !value) {
    VOD_FAILED_RETURN();
    return -1;
  }
  if (AppXmlElement_getAttribute(element, name)) {
    VOD_LOG("[AppXml] AppXmlElement_setAttribute the node already has the same name = %s\n", name);
    return -1;
  }
  AppXmlAttribute *attribute = AppXmlAttribute_new(name, value);
  if (!attribute) return -1;
  AppXmlAttribute **tail = &element->attributes;
  while (*tail) tail = &(*tail)->next;
  *tail = attribute;
  return 0;
}

extern "C" int AppXmlElement_hasAttributes(const AppXmlElement *element) {
  return element ? (element->attributes != nullptr) : -1;
}

extern "C" int AppXmlElement_hasChildren(const AppXmlElement *element) {
  return element ? (element->firstChild != nullptr) : -1;
}

extern "C" AppXmlAttribute *AppXmlElement_getFirstAttribute(const AppXmlElement *element) {
  return element ? element->attributes : nullptr;
}

extern "C" AppXmlElement *AppXmlElement_getFirstChild(const AppXmlElement *element) {
  return element ? element->firstChild : nullptr;
}

extern "C" AppXmlElement *AppXmlElement_getNextSibling(const AppXmlElement *element) {
  return element ? element->nextSibling : nullptr;
}

extern "C" const char *AppXmlElement_getName(const AppXmlElement *element) {
  return element ? element->name : nullptr;
}

extern "C" const char *AppXmlElement_getTxtContent(const AppXmlElement *element) {
  return element ? element->text : nullptr;
}

extern "C" int AppXmlElement_getChildCount(const AppXmlElement *element) {
  return element ? element->childCount : -1;
}

extern "C" AppXmlElement *AppXmlElement_getChildAt(const AppXmlElement *element, int index) {
  if (!element) return nullptr;
  if (index < 0 || index >= element->childCount) {
    VOD_LOG("[AppXmlElement]The index is extend the childNum:index = %d,childNum = %d\n", index,
            static_cast<int>(element->childCount));
    return nullptr;
  }
  AppXmlElement *child = element->firstChild;
  for (int i = 0; child && i < index; ++i) child = child->nextSibling;
  return child;
}

extern "C" AppXmlElement *AppXmlElement_findByName(AppXmlElement *element, const char *name) {
  if (!element || !name) return nullptr;
  // Pre-order: an element before its children, children in order.
  std::vector<AppXmlElement *> pending{element};
  while (!pending.empty()) {
    AppXmlElement *e = pending.back();
    pending.pop_back();
    if (e->name && std::strcmp(e->name, name) == 0) return e;
    std::vector<AppXmlElement *> children;
    for (AppXmlElement *c = e->firstChild; c; c = c->nextSibling) children.push_back(c);
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  return nullptr;
}

extern "C" int AppXmlElement_setTxtContent(AppXmlElement *element, const char *text) {
  if (!element || !text || element->firstChild) {
    VOD_FAILED_RETURN();
    return -1;
  }
  if (element->text) {
    VOD_LOG("[AppXml], AppXmlElement_setTxtContent will delete the exit content:\n%s\n", element->text);
    McMem_free(element->text, __FILE__, __LINE__);
    element->text = nullptr;
  }
  if (*text) {
    element->text = McMem_strdup(text, __FILE__, __LINE__);
    if (!element->text) {
      VOD_FAILED_RETURN();
      return -1;
    }
  }
  return 0;
}
