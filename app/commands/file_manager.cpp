#include "app/commands/file_manager.hpp"

namespace brimvale {

std::string error_text(const Error& e) {
  if (e.is_auth_lost()) return "AUTH:" + e.text();
  return e.text();
}

Result<void> check_ids(const std::vector<std::string>& ids) {
  if (ids.empty()) return fail("Hãy chọn ít nhất một mục");
  if (ids.size() > 500) return fail("Mỗi lần chỉ xử lý tối đa 500 mục");
  return {};
}

}  // namespace brimvale
