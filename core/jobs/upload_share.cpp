/*
 * Sets link sharing on what a task made and words the outcome; the overload taking Google services
 * only builds a client per account key and hands the work to the ClientFor version.
 */
#include "core/jobs/upload_share.hpp"

#include <fmt/format.h>

#include "core/google/meta.hpp"
#include "core/google/permissions.hpp"

namespace brimvale {

std::string_view share_role_word(std::string_view role) {
  if (role == "writer") return "chỉnh sửa";
  if (role == "commenter") return "nhận xét";
  return "xem";
}

std::string share_made_items(const ClientFor& client_for, Task& task, std::string_view role) {
  const std::vector<MadeItem> items = task_made_items(task);
  if (items.empty()) return std::string(kShareNothing);
  const std::uint64_t unkept = task_made_unkept(task);
  set_stage_owned(task, fmt::format("Đang chia sẻ link {} mục…", items.size()));

  // Neither cancelling nor pausing the task stops the sharing.
  const CancelToken never;
  // Items that fail are only counted and logged, so the loop always reaches the end of the list.
  std::uint32_t shared = 0, failed = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const MadeItem& item = items[i];
    const GoogleClient client = client_for(item.k);
    Result<std::string> link;
    // The web link is read only once the permission was set; a failure of either step lands in
    // `link`, so the one check below counts and logs both alike.
    if (Result<void> set = set_link_sharing(client, item.id, role, never); set) {
      link = web_link(client, item.id, never);
    } else {
      link = Unexpected(std::move(set.error()));
    }
    if (!link) {
      ++failed;
      push_log(task, fmt::format("Không chia sẻ được {}: {}", item.name, link.error().text()));
      continue;
    }
    ++shared;
    // `i` is the item's place in the copy taken at the start, so the link is written into the
    // matching made item.
    set_made_link(task, i, std::move(*link));
  }
  // The role is recorded on the task only when at least one item really got it.
  if (shared > 0) set_task_shared(task, std::string(role));
  // Items the task made but could not record are not shared: the text must
  // not say that everything is.
  if (unkept > 0) {
    // With 1000 recorded, 5 unkept and 2 failures, the text reads "đã chia sẻ 998/1005 mục, 2 mục
    // lỗi (xem chi tiết); 5 mục không được chia sẻ…".
    const std::string head =
        failed > 0 ? fmt::format("đã chia sẻ {}/{} mục, {} mục lỗi (xem chi tiết)", shared, items.size() + unkept, failed)
                   : fmt::format("đã chia sẻ {}/{} mục", shared, items.size() + unkept);
    return fmt::format("{}; {} mục không được chia sẻ: tác vụ chỉ ghi lại {} mục đầu", head, unkept, kTaskMadeItems);
  }
  if (failed > 0) return fmt::format("đã chia sẻ {}/{} mục, {} mục lỗi (xem chi tiết)", shared, items.size(), failed);
  // An empty role with no failures means link access was taken away, so the fixed text replaces
  // the role word.
  if (role.empty()) return std::string(kShareLinkOff);
  return fmt::format("đã bật link: ai có link đều {} được", share_role_word(role));
}

std::string share_made_items(const std::shared_ptr<const GoogleServices>& google, const std::shared_ptr<Task>& task,
                             std::string_view role) {
  return share_made_items([&google](std::string_view k) { return google_client_new(google, k); }, *task, role);
}

}  // namespace brimvale
