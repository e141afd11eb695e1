// The news, help, advert and picture readers in local-file mode: the first input byte picks the
// reader (news index, news text, help, advert, picture), the rest is the file. A second read
// over the same record checks that the earlier data is released and replaced.
#include "fuzz_env.h"
#include "gif_decoder.h"
#include "image_manager.h"
#include "stock_model.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = (fuzzenv::setUp(""), image_manager_register_decoder(IMAGE_TYPE_GIF, gif_decoder_create), true);
  (void)ready;
  if (size < 1 || size > 100000) return 0;
  fuzzenv::writeFile("f.dat", data + 1, size - 1);
  AppStock3 *app = model_newApplication(fuzzenv::dir().c_str());
  if (!app) return 0;
  for (int round = 0; round < 2; ++round) {
    StockFile file{};
    if (stockFileOpen("/f.dat", &file) != 0) break;
    switch (data[0] % 5) {
      case 0: model_procReadZXINDEX(app, &file, 0, 0); break;
      case 1: model_procReadZXData(app, &file); break;
      case 2: model_procReadHelp(app, &file); break;
      case 3: model_procReadAD(app, &file); break;
      default: model_procReadIndexGif(app, &file); break;
    }
  }
  for (int i = 0; i < app->help.titleNum; ++i) {
    const HelpEntry &e = app->help.pList[i];
    if (e.offset + e.length > app->help.length) __builtin_trap();
  }
  if (app->picAd.adString && std::strlen(app->picAd.adString) > static_cast<size_t>(app->picAd.adLength)) __builtin_trap();
  model_deleteApplication(app);
  return 0;
}
