// The speech layer's parameter texts: comma-separated key=value pairs, and the login string.
#ifndef MSP_PARAMS_H
#define MSP_PARAMS_H

#include <map>
#include <optional>
#include <string>

namespace msp {

// Keys and values trimmed of spaces; a pair without '=' or with an empty key makes the text bad.
std::optional<std::map<std::string, std::string>> parseParams(const char *text);

// A login string holds "server_url=" (non-empty) and "appid=" (eight hex digits); the server.
std::optional<std::string> checkLogin(const char *configs);

}  // namespace msp

#endif
