// The recording finaliser (dsmcc_finalize_recorder.h): the wrapped entry copies the module's
// chain under a lock of its own (groups finalise on the SI engine's loop) and calls the real one.
#include "dsmcc_finalize_recorder.h"

#include <algorithm>
#include <mutex>

#include "dsmcc_oc_biop.h"
#include "dsmcc_oc_ctrl.h"

namespace {

std::mutex g_lock;
std::vector<dsmcctest::FinalizedModule> g_modules;

}  // namespace

extern "C" int __real_OCModule_finalize(DSMCCOCData *data, OCModule *module);

extern "C" int __wrap_OCModule_finalize(DSMCCOCData *data, OCModule *module) {
  if (module) {
    std::vector<const OCDataBlock *> blocks;
    for (const OCDataBlock *b = module->blocks; b; b = b->next) blocks.push_back(b);
    std::stable_sort(blocks.begin(), blocks.end(),
                     [](const OCDataBlock *a, const OCDataBlock *b) { return a->block_number < b->block_number; });
    dsmcctest::FinalizedModule m{module->module_id, module->version, {}};
    for (const OCDataBlock *b : blocks) m.bytes.insert(m.bytes.end(), b->data, b->data + b->length);
    std::lock_guard<std::mutex> hold(g_lock);
    g_modules.push_back(std::move(m));
  }
  return __real_OCModule_finalize(data, module);
}

namespace dsmcctest {

std::vector<FinalizedModule> finalizedModules() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_modules;
}

void clearFinalizedModules() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_modules.clear();
}

}  // namespace dsmcctest
