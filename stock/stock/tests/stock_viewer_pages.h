// The pages' rows as the plug-in installs them, for tests that start the viewer over the
// market and walk its pages.
#ifndef STOCK_VIEWER_PAGES_H
#define STOCK_VIEWER_PAGES_H

#include "stock_market_fixture.h"
#include "stock_chart_managers.h"
#include "stock_commands.h"
#include "stock_layout.h"
#include "stock_pages.h"
#include "stock_quote_list.h"
#include "stock_settings.h"
#include "stock_news.h"
#include "stock_text_pages.h"

#include "sdk_test_clock.h"

namespace stocktest {

inline void installViewerPages() {
  stock_clearPageEntries();
  layout_installPainters();
  QuoteList_installPage();
  stock_installChartPages();
  MainMenu_installPage();
  SettingManager_installPage();
  F10Manager_installPage();
  HelpManager_installPage();
  ZXDataManager_installPage();
}

// The viewer started over the market with every page's row installed, on the held clock.
class ViewerOverMarketTest : public BoxFilesMarketTest {
 protected:
  void SetUp() override {
    MarketTest::SetUp();
    installViewerPages();
    model_deleteApplication(app_);
    sdk_testClock_hold(1);
    ASSERT_NO_FATAL_FAILURE(startOverMarket(market_ / "market", &app_));
  }
  void TearDown() override {
    stock_clearPageEntries();
    sdk_testClock_reset();
    MarketTest::TearDown();
  }
};

}  // namespace stocktest

#endif
