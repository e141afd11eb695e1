// Mail and MailManager: a user's mailbox of broadcast mails kept by the DVB core, and one mail of
// it. Almost everything is forwarded to the core's mail functions; members the box has no mail
// function for answer undefined.
#include "dvbjsi_user.h"

#include "dvbjsi_helpers.h"

#include <cstring>
#include <vector>

namespace dvbjsi {

namespace {

ClassSlot g_mail{&kMailDefinition};
ClassSlot g_mailManager{&kMailManagerDefinition};

constexpr int kMaxMails = 1024;
constexpr int kMaxTextLength = 64 * 1024 - 1; // a mail text's buffer is at most 64 KiB
constexpr size_t kToSize = 128;                // a recipient: at most 127 bytes
// The core's text kinds of a mail.
constexpr int kTitle = 1, kContent = 2, kTo = 4, kFrom = 5, kReadFlag = 7, kImportantFlag = 11;
constexpr uint32_t kRead = 1u << 0, kImportant = 1u << 1;

JSValueRef undefined(JSContextRef ctx) { return jscore_value_make_undefined(ctx); }
JSValueRef number(JSContextRef ctx, double n) { return jscore_value_make_number(ctx, n); }

DvbjsiMailRecord *mailOf(JSObjectRef object) {
  return object ? static_cast<DvbjsiMailRecord *>(privateOf(object, g_mail)) : nullptr;
}
// A mailbox's user id, or null.
const uint16_t *ownerOf(JSObjectRef object) {
  return object ? static_cast<const uint16_t *>(privateOf(object, g_mailManager)) : nullptr;
}

template <typename Read>
JSValueRef withMail(JSContextRef ctx, JSObjectRef object, Read read) {
  DvbjsiMailRecord *m = mailOf(object);
  return m ? read(*m) : undefined(ctx);
}

// A text of the mail the core gives by kind: its length first, then a buffer of that length
// and one (at most 64 KiB, a longer text cut); an empty text when the length is not positive.
JSValueRef coreText(JSContextRef ctx, const DvbjsiMailRecord &m, int kind) {
  int length = userDbFronts().mailText(m.handle, kind, nullptr, 0);
  if (length <= 0) return jscore_value_make_string_utf8(ctx, "");
  length = length > kMaxTextLength ? kMaxTextLength : length;
  std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
  if (userDbFronts().mailText(m.handle, kind, buffer.data(), length + 1) <= 0) buffer[0] = '\0';
  buffer[static_cast<size_t>(length)] = '\0';
  return jscore_value_make_string_gbk(ctx, buffer.data());
}

JSValueRef fieldText(JSContextRef ctx, const char *field, size_t size) {
  std::vector<char> copy(field, field + strnlen(field, size));
  copy.push_back('\0');
  return jscore_value_make_string_gbk(ctx, copy.data());
}

// A flag bit of the mail from the value's lowest bit, told to the core by its kind.
bool setFlag(JSContextRef ctx, JSObjectRef object, JSValueRef value, JSValueRef *exception, uint32_t bit, int kind) {
  DvbjsiMailRecord *m = mailOf(object);
  if (!m) return false;
  const bool on = (readInt32(ctx, value, exception) & 1) != 0;
  m->flags = on ? (m->flags | bit) : (m->flags & ~bit);
  userDbFronts().setMailText(m->handle, kind, on ? "1" : "0");
  return true;
}

}  // namespace

// ---- Mail ---------------------------------------------------------------------------------

void Mail_finalize(JSObjectRef object) {
  auto *m = static_cast<DvbjsiMailRecord *>(jscore_object_get_private(object));
  if (!m) return;
  release(m);
  jscore_object_set_private(object, nullptr);
}

#define DVBJSI_MAIL_GETTER(member) \
  JSValueRef Mail_get_##member(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *)
#define DVBJSI_MAIL_SETTER(member) \
  bool Mail_set_##member(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *exception)

DVBJSI_MAIL_GETTER(id) { return withMail(ctx, object, [&](DvbjsiMailRecord &m) { return number(ctx, m.id); }); }
DVBJSI_MAIL_GETTER(type) { return withMail(ctx, object, [&](DvbjsiMailRecord &m) { return number(ctx, m.type); }); }
DVBJSI_MAIL_GETTER(isRead) {
  return withMail(ctx, object, [&](DvbjsiMailRecord &m) { return number(ctx, (m.flags & kRead) ? 1 : 0); });
}
DVBJSI_MAIL_GETTER(isImportant) {
  return withMail(ctx, object, [&](DvbjsiMailRecord &m) { return number(ctx, (m.flags & kImportant) ? 1 : 0); });
}
DVBJSI_MAIL_SETTER(isRead) { return setFlag(ctx, object, value, exception, kRead, kReadFlag); }
DVBJSI_MAIL_SETTER(isImportant) { return setFlag(ctx, object, value, exception, kImportant, kImportantFlag); }
DVBJSI_MAIL_GETTER(title) { return withMail(ctx, object, [&](DvbjsiMailRecord &m) { return coreText(ctx, m, kTitle); }); }
DVBJSI_MAIL_GETTER(content) {
  return withMail(ctx, object, [&](DvbjsiMailRecord &m) { return coreText(ctx, m, kContent); });
}
DVBJSI_MAIL_GETTER(from) { return withMail(ctx, object, [&](DvbjsiMailRecord &m) { return coreText(ctx, m, kFrom); }); }
DVBJSI_MAIL_GETTER(to) { return withMail(ctx, object, [&](DvbjsiMailRecord &m) { return coreText(ctx, m, kTo); }); }
DVBJSI_MAIL_GETTER(receiveTime) {
  return withMail(ctx, object,
                  [&](DvbjsiMailRecord &m) { return fieldText(ctx, m.receiveTime, sizeof m.receiveTime); });
}
DVBJSI_MAIL_GETTER(sendTime) {
  return withMail(ctx, object, [&](DvbjsiMailRecord &m) { return fieldText(ctx, m.sendTime, sizeof m.sendTime); });
}

// The recipient goes to the core as GBK, at most 127 bytes.
DVBJSI_MAIL_SETTER(to) {
  DvbjsiMailRecord *m = mailOf(object);
  if (!m) return false;
  char to[kToSize] = {};
  JSStringRef text = jscore_value_to_string_copy(ctx, value, exception);
  if (text) {
    jscore_string_to_gbk(text, to, static_cast<int>(sizeof to));
    JSStringRelease(text);
  }
  to[sizeof to - 1] = '\0';
  DVBJSI_LOG("[JS_API][SET_PROPERTY_FUNC(Mail,to)]to addr:%s\n", to);
  userDbFronts().setMailText(m->handle, kTo, to);
  return true;
}

#define DVBJSI_MAIL_UNDEFINED(member) \
  DVBJSI_MAIL_GETTER(member) {        \
    (void)object;                     \
    return undefined(ctx);            \
  }
DVBJSI_MAIL_UNDEFINED(carbonCopys)
DVBJSI_MAIL_UNDEFINED(state)
DVBJSI_MAIL_UNDEFINED(provider)
DVBJSI_MAIL_UNDEFINED(language)
DVBJSI_MAIL_UNDEFINED(size)
#undef DVBJSI_MAIL_UNDEFINED
#define DVBJSI_MAIL_REFUSED(member) \
  bool Mail_set_##member(JSContextRef, JSObjectRef, JSStringRef, JSValueRef, JSValueRef *) { return false; }
DVBJSI_MAIL_REFUSED(carbonCopys)
DVBJSI_MAIL_REFUSED(title)
DVBJSI_MAIL_REFUSED(content)
DVBJSI_MAIL_REFUSED(receiveTime)
#undef DVBJSI_MAIL_REFUSED
#undef DVBJSI_MAIL_GETTER
#undef DVBJSI_MAIL_SETTER

JSValueRef Mail_call_getAccount(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  return undefined(ctx);
}

// ---- MailManager --------------------------------------------------------------------------

void MailManager_finalize(JSObjectRef object) {
  void *owner = object ? jscore_object_get_private(object) : nullptr;
  if (!owner) return;
  release(owner);
  jscore_object_set_private(object, nullptr);
}

#define DVBJSI_MAILBOX_GETTER(member) \
  JSValueRef MailManager_get_##member(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *)
#define DVBJSI_MAILBOX_METHOD(member)                                                                  \
  JSValueRef MailManager_call_##member(JSContextRef ctx, JSObjectRef, JSObjectRef object, size_t argc, \
                                       const JSValueRef argv[], JSValueRef *exception)

DVBJSI_MAILBOX_GETTER(accounts) {
  (void)object;
  return undefined(ctx);
}
DVBJSI_MAILBOX_GETTER(contacts) {
  (void)object;
  return undefined(ctx);
}

// One Mail per mail the core lists; an empty array when there is none.
DVBJSI_MAILBOX_GETTER(mails) {
  JSObjectRef array = jscore_object_make_array(ctx, 0, nullptr, nullptr);
  int n = ownerOf(object) ? userDbFronts().getMails(nullptr, 0) : 0;
  if (!array || n <= 0) return array ? static_cast<JSValueRef>(array) : undefined(ctx);
  n = n > kMaxMails ? kMaxMails : n;
  std::vector<uintptr_t> handles(static_cast<size_t>(n));
  const int got = userDbFronts().getMails(handles.data(), n);
  for (int i = 0; i < got && i < n; ++i) {
    DvbjsiMailRecord record{};
    record.handle = handles[static_cast<size_t>(i)];
    JSObjectRef mail = Mail_makeObject(ctx, &record);
    if (!mail) break;
    jscore_object_set_property_at_index(ctx, array, static_cast<unsigned>(i), mail, nullptr);
  }
  return array;
}

DVBJSI_MAILBOX_METHOD(save) {
  (void)object, (void)argc, (void)argv, (void)exception;
  userDbFronts().saveMails();
  return undefined(ctx);
}

JSValueRef byId(JSContextRef ctx, size_t argc, const JSValueRef argv[], JSValueRef *exception, int (*run)(uintptr_t)) {
  if (argc != 1) return undefined(ctx);
  const uint32_t id = static_cast<uint32_t>(readInt32(ctx, argv[0], exception));
  return number(ctx, run(id));
}
DVBJSI_MAILBOX_METHOD(removeMail) { return (void)object, byId(ctx, argc, argv, exception, userDbFronts().removeMail); }
DVBJSI_MAILBOX_METHOD(deleteMail) { return (void)object, byId(ctx, argc, argv, exception, userDbFronts().deleteMail); }

// addMail(mail): a mail not yet stored (id 0) goes to the core.
DVBJSI_MAILBOX_METHOD(addMail) {
  (void)object, (void)exception;
  if (argc != 1 || !jscore_value_is_object(ctx, argv[0])) return undefined(ctx);
  const auto *m = static_cast<const DvbjsiMailRecord *>(recordOf(ctx, argv[0], {&g_mail}));
  if (!m || m->id != 0) return number(ctx, 0);
  DvbjsiMailRecord copy = *m;
  return number(ctx, userDbFronts().addMail(reinterpret_cast<uintptr_t>(&copy)));
}

#define DVBJSI_MAILBOX_UNDEFINED(member) \
  DVBJSI_MAILBOX_METHOD(member) {        \
    (void)object, (void)argc, (void)argv, (void)exception; \
    return undefined(ctx);               \
  }
DVBJSI_MAILBOX_UNDEFINED(deleteAccount)
DVBJSI_MAILBOX_UNDEFINED(setDefaultAccount)
DVBJSI_MAILBOX_UNDEFINED(getDefaultAccount)
DVBJSI_MAILBOX_UNDEFINED(addAccount)
DVBJSI_MAILBOX_UNDEFINED(getInboxMails)
DVBJSI_MAILBOX_UNDEFINED(getDraftsMails)
DVBJSI_MAILBOX_UNDEFINED(getOutboxMails)
DVBJSI_MAILBOX_UNDEFINED(getSentMails)
DVBJSI_MAILBOX_UNDEFINED(getTrashMails)
DVBJSI_MAILBOX_UNDEFINED(deleteAllMails)
DVBJSI_MAILBOX_UNDEFINED(searchAllMails)
DVBJSI_MAILBOX_UNDEFINED(searchInboxMails)
DVBJSI_MAILBOX_UNDEFINED(searchDraftsMails)
DVBJSI_MAILBOX_UNDEFINED(searchOutboxMails)
DVBJSI_MAILBOX_UNDEFINED(searchSentMails)
DVBJSI_MAILBOX_UNDEFINED(searchTrashMails)
DVBJSI_MAILBOX_UNDEFINED(sortInboxMails)
DVBJSI_MAILBOX_UNDEFINED(sortDraftMails)
DVBJSI_MAILBOX_UNDEFINED(sortOutboxMails)
DVBJSI_MAILBOX_UNDEFINED(sortSentMails)
DVBJSI_MAILBOX_UNDEFINED(sortTrashMails)
DVBJSI_MAILBOX_UNDEFINED(sendAllMails)
DVBJSI_MAILBOX_UNDEFINED(receiveAllMails)
DVBJSI_MAILBOX_UNDEFINED(getNewMails)
DVBJSI_MAILBOX_UNDEFINED(addContact)
DVBJSI_MAILBOX_UNDEFINED(delContact)
DVBJSI_MAILBOX_UNDEFINED(searchContacts)
DVBJSI_MAILBOX_UNDEFINED(getContacts)
DVBJSI_MAILBOX_UNDEFINED(sortBlacklist)
DVBJSI_MAILBOX_UNDEFINED(sortNormalContact)
#undef DVBJSI_MAILBOX_UNDEFINED
#undef DVBJSI_MAILBOX_GETTER
#undef DVBJSI_MAILBOX_METHOD

}  // namespace dvbjsi

extern "C" JSObjectRef Mail_makeObject(JSContextRef ctx, const void *record) {
  return dvbjsi::makeRecordObject(ctx, dvbjsi::g_mail, record, sizeof(dvbjsi::DvbjsiMailRecord));
}

extern "C" JSObjectRef MailManager_makeObject(JSContextRef ctx, uint16_t userId) {
  return dvbjsi::makeRecordObject(ctx, dvbjsi::g_mailManager, &userId, sizeof userId);
}

extern "C" void MailManager_releaseClass(void) {
  dvbjsi::releaseClass(dvbjsi::g_mail);
  dvbjsi::releaseClass(dvbjsi::g_mailManager);
}
