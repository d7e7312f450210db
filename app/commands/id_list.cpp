#include "app/commands/id_list.hpp"

#include <cstdint>
#include <optional>

#include <fmt/format.h>

namespace brimvale {

Result<void> check_ids(const std::vector<std::string>& ids) {
  if (ids.empty()) return fail("Hãy chọn ít nhất một mục");
  if (ids.size() > 500) return fail("Mỗi lần chỉ xử lý tối đa 500 mục");
  for (const std::string& id : ids) {
    if (auto ok = check_id(id); !ok) return ok;
  }
  return {};
}

Result<void> check_id(std::string_view id) {
  if (id.empty()) return fail("Thiếu mã mục trên Drive");
  return {};
}

CommandResult run_items(const std::vector<std::string>& ids, const ItemStep& step) {
  std::uint64_t ok = 0;
  std::optional<Error> last;
  for (const std::string& id : ids) {
    Result<void> done = step(id);
    if (done) {
      ++ok;
    } else {
      last = std::move(done.error());
    }
  }
  if (!last) return nlohmann::ordered_json(ok);
  if (ok == 0) return fail(std::move(*last));
  return fail(fmt::format("Xong {}/{} mục. Lỗi: {}", ok, ids.size(), error_text(*last)));
}

}  // namespace brimvale
