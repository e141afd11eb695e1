/* The news page (page 6): the news index's titles in four categories and each title's
 * article, an own text file under the news directory, shown in rectangle 4064. The state is
 * the application's `news` record, which the news view draws. */
#ifndef STOCK_NEWS_H
#define STOCK_NEWS_H

#include "app_stock3.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Asks for the news index files; category 1, nothing selected or shown. 0. */
int ZXDataManager_Init(ZXDataManager *news);
/* Frees the title texts and clears the state. 0. */
int ZXDataManager_release(ZXDataManager *news);
/* The categories' title texts from the index's titles; the current one laid out. 0 or -2. */
int ZXDataManager_buildTitles(ZXDataManager *news);
/* Asks for the article of the category's line-th title: 9 asked for, -1 already shown,
 * 0 no such title. */
int ZXDataManager_openArticle(ZXDataManager *news, int line, int category);
/* An index file (kind 5) or the article (kind 4) arrived. 0. */
int ZXDataManager_fileArrived(ZXDataManager *news, int kind);
/* The page's keys: 0 after invalidating kind 1, -1 when the key did nothing. */
int ZXDataManager_procIrkeyEvent(ZXDataManager *news, int kind, int key, const char *text);
/* Fills page 6's row of the page table. */
void ZXDataManager_installPage(void);

#ifdef __cplusplus
}
#endif

#endif
