// The frame every file-manager and sharing command shares: the reply text of
// a failure, and the check of an id list. Pure; any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/error.hpp"

namespace brimvale {

// The reply text of a failed command: the error's own message, with "AUTH:"
// in front (no blank) when the sign-in was lost, so the page shows the
// sign-in card.
std::string error_text(const Error& e);

// Refuses an empty id list ("Hãy chọn ít nhất một mục") and one of more than
// 500 ids ("Mỗi lần chỉ xử lý tối đa 500 mục"). Ids are neither trimmed nor
// merged.
Result<void> check_ids(const std::vector<std::string>& ids);

}  // namespace brimvale
