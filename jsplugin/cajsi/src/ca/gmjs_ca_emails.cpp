// The mail object ("Emails"): a copy of one mail record. Its content is not in the record:
// each read asks the CA layer for the body of the mail with the record's id.
#include "ca_cajsi.h"
#include "ca_records.h"
#include "cajsi_objects.h"

namespace cajsi {

namespace {

RecordClass g_mail{"Emails", sizeof(CAMailInfo)};

#define MAIL_TEXT(field)                                                                              \
  [](JSContextRef ctx, JSObjectRef o, JSStringRef, JSValueRef *) -> JSValueRef {                      \
    return g_mail.member<CAMailInfo>(ctx, o, [ctx](const CAMailInfo &r) { return utf8Value(ctx, r.field, sizeof r.field); }); \
  }
#define MAIL_NUMBER(expr)                                                                                     \
  [](JSContextRef ctx, JSObjectRef o, JSStringRef, JSValueRef *) -> JSValueRef {                              \
    return g_mail.member<CAMailInfo>(ctx, o, [ctx](const CAMailInfo &r) { return numberValue(ctx, static_cast<double>(expr)); }); \
  }

JSValueRef title(JSContextRef ctx, JSObjectRef o, JSStringRef, JSValueRef *) {
  return g_mail.member<CAMailInfo>(ctx, o, [ctx](const CAMailInfo &r) {
    bool gbk = false;
    JSValueRef value = gbkOrUtf8Value(ctx, r.title, sizeof r.title, &gbk);
    CAJSI_LOG(7, "[MODCA][JSMAIL]Title is %s\n", gbk ? "gbk" : "utf8");
    return value;
  });
}

JSValueRef content(JSContextRef ctx, JSObjectRef o, JSStringRef, JSValueRef *) {
  return g_mail.member<CAMailInfo>(ctx, o, [ctx](const CAMailInfo &r) {
    char body[256] = {};
    CAManager_cajsi_getEmailContent(static_cast<uint32_t>(r.mailId), body);
    bool gbk = false;
    JSValueRef value = gbkOrUtf8Value(ctx, body, sizeof body, &gbk);
    CAJSI_LOG(7, "[MODCA][JSMAIL]content is %s\n", gbk ? "gbk" : "utf8");
    return value;
  });
}

const JSStaticValue kMailValues[] = {
    {"id", MAIL_NUMBER(static_cast<uint32_t>(r.mailId)), nullptr, kJSPropertyAttributeReadOnly},
    {"isImportance", MAIL_NUMBER(r.importance), nullptr, kJSPropertyAttributeReadOnly},
    {"isNew", MAIL_NUMBER(r.newFlag), nullptr, kJSPropertyAttributeReadOnly},
    {"title", title, nullptr, kJSPropertyAttributeReadOnly},
    {"content", content, nullptr, kJSPropertyAttributeReadOnly},
    {"senderName", MAIL_TEXT(senderName), nullptr, kJSPropertyAttributeReadOnly},
    {"createDate", MAIL_TEXT(createTime), nullptr, kJSPropertyAttributeReadOnly},
    // The record has no send date of its own: it reads the sender's text.
    {"sendDate", MAIL_TEXT(senderName), nullptr, kJSPropertyAttributeReadOnly},
    {"aucKey", MAIL_TEXT(aucKey), nullptr, kJSPropertyAttributeReadOnly},
    {"type", MAIL_NUMBER(static_cast<uint32_t>(r.type)), nullptr, kJSPropertyAttributeReadOnly},
    {nullptr, nullptr, nullptr, 0},
};

#undef MAIL_TEXT
#undef MAIL_NUMBER

}  // namespace

}  // namespace cajsi

extern "C" JSObjectRef gmjs_ca_emails_new(JSContextRef ctx, const CAMailInfo *record) { return cajsi::g_mail.make(ctx, cajsi::kMailValues, record); }
extern "C" void gmjs_ca_emails_release(void) { cajsi::g_mail.release(); }
