// Command bodies, one family per file in this folder; the table that names them
// is in app/dispatch.cpp.
#pragma once

#include "app/dispatch.hpp"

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

// app/commands/settings.cpp
ReplyValue cmd_cfg_set(CommandCtx& ctx);

}  // namespace brimvale
