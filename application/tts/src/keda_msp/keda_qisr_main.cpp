// The recognition engine behind the "ASR" shell.
#include "mc_mem.h"
#include "speech_module.h"

struct kedaASRmgr {
  int state;
};

extern "C" {

void kedaAsr_attach(AsrModule *module) {
  if (module == nullptr) return;
  module->engine = static_cast<kedaASRmgr *>(MC_CALLOC(1, sizeof(kedaASRmgr)));
}

void kedaAsr_detach(AsrModule *module) {
  if (module == nullptr || module->engine == nullptr) return;
  MC_FREE(module->engine);
  module->engine = nullptr;
  module->getProperty = nullptr;
  module->setProperty = nullptr;
  module->procEvent = nullptr;
}

}  // extern "C"
