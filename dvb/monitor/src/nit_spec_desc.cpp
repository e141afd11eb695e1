// The operators' parsers of private NIT descriptors and the tables that choose them.
#include "dvb_nit_monitor.h"

namespace {

// {operator, parser} pairs ended by a null parser; the first pair with the code wins.
constexpr DvbNitNetworkParserEntry kNetworkParsers[] = {{0, nullptr}};
constexpr DvbNitTsParserEntry kTsParsers[] = {{0, nullptr}};

template <typename Entry>
auto lookup(const Entry *table, int32_t code) -> decltype(table->parse) {
  for (const Entry *e = table; e->parse; ++e)
    if (e->operatorCode == code) return e->parse;
  return nullptr;
}

}  // namespace

extern "C" DvbNitNetworkParser DvbNitSpecDesc_getNetworkParser(int32_t code) { return lookup(kNetworkParsers, code); }
extern "C" DvbNitTsParser DvbNitSpecDesc_getTsParser(int32_t code) { return lookup(kTsParsers, code); }
