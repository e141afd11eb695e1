// The top class "software" (slot 32): the member objects over their records of the software
// instance block, the flash block size, one "flashBlocks" object per file of the flash file
// system, and the two system-information methods the box does not serve.
#include "tavrix3js.h"
#include "tavrix3js_internal.h"

#include "sdk_ffs.h"
#include "sysobjects.h"

#include <array>
#include <cstdio>
#include <set>
#include <string>

namespace {

using namespace tavrix3js;

SoftwareBlock g_software{};

// The paths that "flashBlocks" objects carry as their handles. One buffer per distinct path,
// kept for the run: reading flashBlocks again hands out the same buffers.
const char *keptPath(const std::string &path) {
  static std::set<std::string> paths;
  return paths.insert(path).first->c_str();
}

void flashBlocks(JSBridgeValue *ctx, JSBridgeValue *result) {
  const int count = sdk_ffs_dir_count_files("/", 0, nullptr);
  if (count <= 0) {
    T3JS_LOG(4, "[APP][JS_API]operation is fail!\n");
    jsbridge_value_clear(result);
    return;
  }
  jsbridge_value_init_array(nullptr, 0, result);
  int index = 0;
  for (int i = 1; i <= count; ++i) {
    std::array<char, SDK_FFS_MAX_PATH + 1> path{};
    sdk_ffs_dir_count_files("/", i, path.data());
    JSBridgeValue block{};
    jsclient_init_software_flashBlocks(ctx, const_cast<char *>(keptPath(path.data())), &block);
    jsbridge_value_array_set_item(nullptr, result, index++, &block);
    jsbridge_value_clear(&block);
  }
}

}  // namespace

namespace tavrix3js {
SoftwareBlock &softwareBlock() { return g_software; }
}  // namespace tavrix3js

extern "C" {

int jsclient_get_software_instance(JSBridgeValue *ctx, JSBridgeValue *out) {
  JS3_Util_Set_Object_Value(ctx, "software", 0, nullptr, out);
  return 0;
}

int jsclient_define_software(JSBridgeValue *ctx, JSBridgeValue *out) {
  static JS3ClassDescriptor descriptor;
  return defineClass(ctx, "software", descriptor,
                     {JSSoftwareObject_fGetProperty, nullptr, JSSoftwareObject_fInvokeMethod, constructRecord<4>,
                      markRecord},
                     out, 13);
}

int JSSoftwareObject_fGetProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int, JSBridgeValue *result) {
  if (!target || !target->instance) return 0;
  SoftwareBlock &b = g_software;
  switch (member) {
    case 2: return jsclient_init_software_CA(ctx, &b.ca, result), 1;
    case 3: return jsclient_init_software_OS(ctx, &b.os, result), 1;
    case 4: return jsclient_init_software_driver(ctx, &b.driver, result), 1;
    case 5: return jsclient_init_software_loader(ctx, &b.loader, result), 1;
    case 6: return jsclient_init_software_middleware(ctx, &b.middleware, result), 1;
    case 7: return memberObject(ctx, "upgrade", &b.upgrade, result), 1;
    case 8: return JS3_Util_Set_Object_Value(ctx, "porting", 0, nullptr, result), 1;
    case 9: return jsclient_init_software_IPT(ctx, &b.ipt, result), 1;
    case 10: {
      void *base = nullptr;
      int sections = 0;
      int sectionSize = 0;
      tavrix_porting_nvram_info(&base, &sections, &sectionSize, 0);
      std::array<char, 32> text{};
      std::snprintf(text.data(), text.size(), "%d KB", sectionSize);
      return setText(result, text.data()), 1;
    }
    case 11: return flashBlocks(ctx, result), 1;
    default: return 0;
  }
}

int JSSoftwareObject_fInvokeMethod(JSBridgeValue *, JS3CallTarget *target, int member, int, JSBridgeValue *,
                                   JSBridgeValue *result) {
  if (!target || !target->instance) return 0;
  switch (member) {
    case 12:
      T3JS_LOG(4, "[APP][JS_API][JSSOFTWARE] Call SOFTWARE_METHOD_setSystemInfo failed!\n");
      return setNumber(result, 0), 1;
    case 13:
      T3JS_LOG(4, "[APP][JS_API][JSSOFTWARE] Call SOFTWARE_METHOD_getSystemInfo failed!\n");
      return setText(result, ""), 1;
    default: return 0;
  }
}

}  // extern "C"
