// The frame of the commands that act on Drive ids (the file manager's and
// sharing): the check of an id and of an id list, and the one-after-another
// run over an id list with its summary. No state, no locks; any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatch.hpp"
#include "platform/error.hpp"

namespace brimvale {

// Refuses an empty id list ("Hãy chọn ít nhất một mục"), one of more than
// 500 ids ("Mỗi lần chỉ xử lý tối đa 500 mục") and one holding an empty id
// (check_id). Ids are neither trimmed nor merged.
Result<void> check_ids(const std::vector<std::string>& ids);

// Refuses an empty id ("Thiếu mã mục trên Drive"): it would name the files
// collection itself (the address ends "files/") rather than an item.
Result<void> check_id(std::string_view id);

// One item's operation of an id-list command: success or the error it met.
using ItemStep = std::function<Result<void>(const std::string& id)>;

// Runs `step` for each id in list order, strictly one after another, never
// stopping early (not even after a lost sign-in). All done: the count as a
// JSON number; some failed: "Xong {ok}/{total} mục. Lỗi: {last}", where last
// is the error_text of the latest failure; all failed: that error itself.
CommandResult run_items(const std::vector<std::string>& ids, const ItemStep& step);

}  // namespace brimvale
