// What the scheme layer's sources share inside the module.
#pragma once

#include "curl_scheme.h"

namespace curlscheme {

// Serves an app or brl request whole through the application manager's slots.
int serveApplication(const CurlSchemeRequest &request, int64_t *size);

}  // namespace curlscheme
