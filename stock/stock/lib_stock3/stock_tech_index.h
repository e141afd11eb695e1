/* The technical indicators of the K-line page: ids 1..15 selectable (written into the set's
 * selected block), TIT_MA (16, the price averages) and TIT_AMOUNT (17, the volume averages).
 * Every routine reads the set's `count` K-lines (index 0 the newest) and writes integer values
 * and drawable flags; the caller zeroes a block before calculating into it. The work arrays
 * are fixed arrays on the stack: a calculation allocates nothing. */
#ifndef STOCK_TECH_INDEX_H
#define STOCK_TECH_INDEX_H

#include "app_stock3.h"

enum {
  TIT_MACD = 1, TIT_VR, TIT_RSI, TIT_WR, TIT_KDJ, TIT_ROC, TIT_BIAS, TIT_DMA, TIT_KD, TIT_DMI, TIT_EXPMA, TIT_MTM,
  TIT_BRAR, TIT_CR, TIT_PSY, TIT_MA, TIT_AMOUNT
};

/* The defaults of every id, id 1 selected; -1 without a table. */
int techIndex_InitParams(TechIndexParams *params);
/* The descriptor of `id` with its parameters from the current application's table (the
 * defaults without one); -1 for an unknown id, the descriptor unchanged. */
int techIndex_Init(TechIndexInfo *info, int id);
/* The routine of `id`: -1 without K-lines or for an id without routine, else >= 0, and the id
 * is then the set's last calculated indicator. */
int techIndex_Calculate(KLineSet *set, int id);
/* Values of selected-block records 0..n set to STOCK_TECH_NO_VALUE (flags untouched). */
void techIndex_ClearOutput(KLineSet *set, int n);

/* Series operations over entries 0..last (older entries at larger indexes); see the source. */
void techIndex_MA(const float *x, float *y, int last, int n);
void techIndex_SUM(const float *x, float *y, int last, int n);
void techIndex_REF(const float *x, float *y, int last, int n);
void techIndex_LLV(const float *x, float *y, int last, int n);
void techIndex_HHV(const float *x, float *y, int last, int n);
void techIndex_SMA(const float *x, float *y, int last, int n, int m);
void techIndex_EMA(const float *x, float *y, int last, int n);

int techIndex_CalcMACD(KLineSet *set);
int techIndex_CalcVR(KLineSet *set);
int techIndex_CalcRSI(KLineSet *set);
int techIndex_CalcWR(KLineSet *set);
int techIndex_CalcKDJ(KLineSet *set);
int techIndex_CalcROC(KLineSet *set);
int techIndex_CalcBIAS(KLineSet *set);
int techIndex_CalcDMA(KLineSet *set);
int techIndex_CalcKD(KLineSet *set);
int techIndex_CalcDMI(KLineSet *set);
int techIndex_CalcEXPMA(KLineSet *set);
int techIndex_CalcMTM(KLineSet *set);
int techIndex_CalcBRAR(KLineSet *set);
int techIndex_CalcCR(KLineSet *set);
int techIndex_CalcPSY(KLineSet *set);
int techIndex_CalcMA(KLineSet *set);
int techIndex_CalcAMOUNT(KLineSet *set);

/* The names the controller uses for three of them. */
static inline int techIndex_initParams(TechIndexParams *params) { return techIndex_InitParams(params); }
static inline int techIndex_setType(TechIndexInfo *info, int id) { return techIndex_Init(info, id); }
static inline int techIndex_compute(KLineSet *set, int id) { return techIndex_Calculate(set, id); }

#endif
