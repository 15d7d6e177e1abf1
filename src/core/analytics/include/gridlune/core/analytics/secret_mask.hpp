#pragma once
// Secrets never leave the machine inside an analytics event: every text of an event is passed
// through mask_secrets before it is cut to its limit and queued. The masking itself is shared
// with every other text that could quote a token (support/secret_mask.hpp).

#include "gridlune/support/secret_mask.hpp"

namespace gridlune::core::analytics {

using support::kMaskedSecret;
using support::mask_secrets;

} // namespace gridlune::core::analytics
