// Command bodies, one family per file in this folder; the table that names them
// is in app/dispatch.cpp.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "app/dispatch.hpp"
#include "core/update/launcher.hpp"

namespace brimvale {

// app/commands/shell.cpp: boot, tasks, open_url, quit
ReplyValue cmd_boot(CommandCtx& ctx);
ReplyValue cmd_tasks(CommandCtx& ctx);
ReplyValue cmd_open_url(CommandCtx& ctx);
ReplyValue cmd_quit(CommandCtx& ctx);

// app/commands/task_control.cpp
ReplyValue cmd_task_made(CommandCtx& ctx);
ReplyValue cmd_task_pause(CommandCtx& ctx);
ReplyValue cmd_task_cancel(CommandCtx& ctx);
ReplyValue cmd_task_threads(CommandCtx& ctx);
ReplyValue cmd_tasks_clear(CommandCtx& ctx);

// app/commands/account.cpp
ReplyValue cmd_login_start(CommandCtx& ctx);
ReplyValue cmd_login_poll(CommandCtx& ctx);
ReplyValue cmd_logout(CommandCtx& ctx);
ReplyValue cmd_me(CommandCtx& ctx);

// app/commands/local.cpp
ReplyValue cmd_reveal(CommandCtx& ctx);
ReplyValue cmd_local_mkdir(CommandCtx& ctx);
ReplyValue cmd_rar_found(CommandCtx& ctx);
ReplyValue cmd_local_ls(CommandCtx& ctx);
ReplyValue cmd_volumes(CommandCtx& ctx);
ReplyValue cmd_pick(CommandCtx& ctx);
ReplyValue cmd_measure(CommandCtx& ctx);

// app/commands/drive.cpp: the Drive file manager
ReplyValue cmd_fm_list(CommandCtx& ctx);
ReplyValue cmd_fm_trash(CommandCtx& ctx);
ReplyValue cmd_fm_restore(CommandCtx& ctx);
ReplyValue cmd_fm_delete(CommandCtx& ctx);
ReplyValue cmd_fm_empty_trash(CommandCtx& ctx);
ReplyValue cmd_fm_copy(CommandCtx& ctx);
ReplyValue cmd_fm_move(CommandCtx& ctx);
ReplyValue cmd_fm_star(CommandCtx& ctx);
ReplyValue cmd_fm_rename(CommandCtx& ctx);
ReplyValue cmd_drive_ls(CommandCtx& ctx);
ReplyValue cmd_drive_mkdir(CommandCtx& ctx);
ReplyValue cmd_drive_quota(CommandCtx& ctx);
// app/commands/download.cpp
ReplyValue cmd_start_download(CommandCtx& ctx);

// app/commands/settings.cpp
ReplyValue cmd_cfg_set(CommandCtx& ctx);

// app/commands/photos.cpp
ReplyValue cmd_albums(CommandCtx& ctx);

// app/commands/sharing.cpp
ReplyValue cmd_share_info(CommandCtx& ctx);
ReplyValue cmd_share_perm(CommandCtx& ctx);
ReplyValue cmd_share_set(CommandCtx& ctx);

// app/commands/sync.cpp
ReplyValue cmd_sync_list(CommandCtx& ctx);
ReplyValue cmd_sync_save(CommandCtx& ctx);
ReplyValue cmd_sync_del(CommandCtx& ctx);
ReplyValue cmd_sync_toggle(CommandCtx& ctx);
ReplyValue cmd_sync_run(CommandCtx& ctx);

// app/commands/update.cpp
ReplyValue cmd_upd_check(CommandCtx& ctx);
ReplyValue cmd_upd_install(CommandCtx& ctx);
// The install with the system's name, the launcher and the temporary folder
// given (tests use "windows" and a recording launcher).
Result<void> upd_install_for(const std::shared_ptr<App>& app, Host& host, std::string_view os,
                             ProcessLauncher launch, const std::filesystem::path& temp_dir);

}  // namespace brimvale
