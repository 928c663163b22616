// Reader of PEM text: the labelled, base64-encoded blocks between
// "-----BEGIN <label>-----" and "-----END <label>-----" lines, in file order.
// Text outside blocks is ignored; a block without its END line or with
// malformed base64 fails the whole read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace marlix::server {

struct PemBlock {
  std::string label;  // "CERTIFICATE", "PRIVATE KEY", "RSA PRIVATE KEY", ...
  std::string der;    // decoded bytes
};

Result<std::vector<PemBlock>> read_pem_blocks(std::string_view text);

}  // namespace marlix::server
