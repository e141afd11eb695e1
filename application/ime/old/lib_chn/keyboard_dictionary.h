// The keyboard pinyin engine's copy of the dictionary index: the same parser as the page lookup
// engine's, its own "[ime]" log lines, a head token of up to 31 bytes and no lock (the keyboard
// engine runs on the window manager's thread only).
#pragma once

#include "phrase_index.h"

// Indexes the built-in text ("PY2.tit"); false, with the index left empty, when the text or the
// index cannot be had.
bool ImeKeyboardDictionary_load(imedict::PhraseIndex &index);
