// The share step: link sharing for everything a task created in Drive.
//
// share_made_items works through a copy of the task's made list taken at its
// start, one item after another (folders like files): it makes the item's
// anyone-with-the-link permission carry the role (set_link_sharing), reads
// the item's web link and writes it into the made item at the same place.
// An item that fails is one log line "Không chia sẻ được {name}: {error}"; the
// task's error list and counters are never touched, and the step itself never
// fails. The upload job runs it after a successful Drive upload; the command
// task_share runs it on demand for any task, in whatever state.
//
// Only what the task recorded as made is shared, and the upload records a
// folder only when it created it (core/jobs/upload_drive.hpp), so no folder
// that existed before is ever opened to anyone with the link.
//
// Threads: the caller's thread; requests go out strictly one at a time. The
// task's cancellation and pause do not stop it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/google/client.hpp"
#include "core/task/job_context.hpp"
#include "core/task/task.hpp"

namespace brimvale {

// The outcome texts.
inline constexpr std::string_view kShareNothing = "không có mục nào để chia sẻ";
// When the empty role took link access away from every item.
inline constexpr std::string_view kShareLinkOff = "đã tắt link: chỉ người được mời mới mở được";

// The word a role shows in the success text: "chỉnh sửa" (writer), "nhận
// xét" (commenter), else "xem".
std::string_view share_role_word(std::string_view role);

// The client of one account key.
using ClientFor = std::function<GoogleClient(std::string_view k)>;

// The step with its clients given (tests aim them at a fake). Returns
// "đã bật link: ai có link đều {word} được", kShareNothing, kShareLinkOff, or
// "đã chia sẻ {shared}/{items} mục, {failed} mục lỗi (xem chi tiết)". When
// the task made more than it could record, the count covers every made item
// and the text goes on "; {n} mục không được chia sẻ: tác vụ chỉ ghi lại 1000
// mục đầu".
std::string share_made_items(const ClientFor& client_for, Task& task, std::string_view role);

// The step with clients made from the process's Google services.
std::string share_made_items(const std::shared_ptr<const GoogleServices>& google, const std::shared_ptr<Task>& task,
                             std::string_view role);

}  // namespace brimvale
