// Command bodies, one family per file in this folder; the table that names them
// is in app/dispatch.cpp.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "app/dispatch.hpp"
#include "platform/os/process.hpp"

namespace brimvale {

// app/commands/shell.cpp: boot, tasks, open_url, quit
CommandResult cmd_boot(CommandCtx& ctx);
CommandResult cmd_tasks(CommandCtx& ctx);
CommandResult cmd_open_url(CommandCtx& ctx);
CommandResult cmd_quit(CommandCtx& ctx);

// app/commands/task_control.cpp
CommandResult cmd_task_made(CommandCtx& ctx);
CommandResult cmd_task_pause(CommandCtx& ctx);
CommandResult cmd_task_cancel(CommandCtx& ctx);
CommandResult cmd_task_threads(CommandCtx& ctx);
CommandResult cmd_tasks_clear(CommandCtx& ctx);

// app/commands/account.cpp
CommandResult cmd_login_start(CommandCtx& ctx);
CommandResult cmd_login_poll(CommandCtx& ctx);
CommandResult cmd_logout(CommandCtx& ctx);
CommandResult cmd_me(CommandCtx& ctx);

// app/commands/local.cpp
CommandResult cmd_reveal(CommandCtx& ctx);
CommandResult cmd_local_mkdir(CommandCtx& ctx);
CommandResult cmd_rar_found(CommandCtx& ctx);
CommandResult cmd_local_ls(CommandCtx& ctx);
CommandResult cmd_volumes(CommandCtx& ctx);
CommandResult cmd_pick(CommandCtx& ctx);
CommandResult cmd_measure(CommandCtx& ctx);

// app/commands/drive.cpp: the Drive file manager
CommandResult cmd_fm_list(CommandCtx& ctx);
CommandResult cmd_fm_trash(CommandCtx& ctx);
CommandResult cmd_fm_restore(CommandCtx& ctx);
CommandResult cmd_fm_delete(CommandCtx& ctx);
CommandResult cmd_fm_empty_trash(CommandCtx& ctx);
CommandResult cmd_fm_copy(CommandCtx& ctx);
CommandResult cmd_fm_move(CommandCtx& ctx);
CommandResult cmd_fm_star(CommandCtx& ctx);
CommandResult cmd_fm_rename(CommandCtx& ctx);
CommandResult cmd_drive_ls(CommandCtx& ctx);
CommandResult cmd_drive_mkdir(CommandCtx& ctx);
CommandResult cmd_drive_quota(CommandCtx& ctx);
// app/commands/download.cpp
CommandResult cmd_start_download(CommandCtx& ctx);

// app/commands/settings.cpp
CommandResult cmd_cfg_set(CommandCtx& ctx);

// app/commands/photos.cpp
CommandResult cmd_albums(CommandCtx& ctx);

// app/commands/sharing.cpp
CommandResult cmd_share_info(CommandCtx& ctx);
CommandResult cmd_share_perm(CommandCtx& ctx);
CommandResult cmd_share_set(CommandCtx& ctx);

// app/commands/sync.cpp
CommandResult cmd_sync_list(CommandCtx& ctx);
CommandResult cmd_sync_save(CommandCtx& ctx);
CommandResult cmd_sync_del(CommandCtx& ctx);
CommandResult cmd_sync_toggle(CommandCtx& ctx);
CommandResult cmd_sync_run(CommandCtx& ctx);

// app/commands/upload.cpp
CommandResult cmd_start_upload(CommandCtx& ctx);
CommandResult cmd_task_share(CommandCtx& ctx);

// app/commands/update.cpp
CommandResult cmd_upd_check(CommandCtx& ctx);
CommandResult cmd_upd_install(CommandCtx& ctx);
// The install with the system's name, the launcher and the temporary folder
// given (tests use "windows" and a recording launcher).
Result<void> upd_install_for(const std::shared_ptr<App>& app, Host& host, std::string_view os,
                             ProcessLauncher launch, const std::filesystem::path& temp_dir);

}  // namespace brimvale
