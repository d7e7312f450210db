#include "app/dispatch.hpp"

#include <array>
#include <exception>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/async.hpp"
#include "app/commands/commands.hpp"

namespace brimvale {

namespace {

constexpr Road kDispatcher = Road::dispatcher;
constexpr Road kMainThread = Road::main_thread;
constexpr Road kCommandPool = Road::command_pool;

// Names are matched exactly: no trimming, no case folding.
constexpr std::array kCommands = {
    Command{"boot", kDispatcher, cmd_boot},
    Command{"tasks", kDispatcher, cmd_tasks},
    Command{"open_url", kDispatcher, cmd_open_url},
    Command{"quit", kDispatcher, cmd_quit},
    Command{"task_made", kMainThread, cmd_task_made},
    Command{"task_pause", kMainThread, cmd_task_pause},
    Command{"task_cancel", kMainThread, cmd_task_cancel},
    Command{"task_threads", kMainThread, cmd_task_threads},
    Command{"tasks_clear", kMainThread, cmd_tasks_clear},
    Command{"cfg_set", kCommandPool, cmd_cfg_set},
    Command{"reveal", kMainThread, cmd_reveal},
    Command{"local_mkdir", kMainThread, cmd_local_mkdir},
    Command{"rar_found", kMainThread, cmd_rar_found},
    Command{"local_ls", kCommandPool, cmd_local_ls},
    Command{"volumes", kCommandPool, cmd_volumes},
    Command{"pick", kCommandPool, cmd_pick},
    Command{"measure", kCommandPool, cmd_measure},
    Command{"login_start", kCommandPool, cmd_login_start},
    Command{"login_poll", kCommandPool, cmd_login_poll},
    Command{"logout", kCommandPool, cmd_logout},
    Command{"me", kCommandPool, cmd_me},
    Command{"upd_check", kCommandPool, cmd_upd_check},
    Command{"upd_install", kCommandPool, cmd_upd_install},
    Command{"fm_list", kCommandPool, cmd_fm_list},
    Command{"fm_trash", kCommandPool, cmd_fm_trash},
    Command{"fm_restore", kCommandPool, cmd_fm_restore},
    Command{"fm_delete", kCommandPool, cmd_fm_delete},
    Command{"fm_empty_trash", kCommandPool, cmd_fm_empty_trash},
    Command{"fm_copy", kCommandPool, cmd_fm_copy},
    Command{"fm_move", kCommandPool, cmd_fm_move},
    Command{"fm_star", kCommandPool, cmd_fm_star},
    Command{"fm_rename", kCommandPool, cmd_fm_rename},
    Command{"drive_ls", kCommandPool, cmd_drive_ls},
    Command{"drive_mkdir", kCommandPool, cmd_drive_mkdir},
    Command{"drive_quota", kCommandPool, cmd_drive_quota},
    Command{"albums", kCommandPool, cmd_albums},
    Command{"share_info", kCommandPool, cmd_share_info},
    Command{"share_perm", kCommandPool, cmd_share_perm},
    Command{"share_set", kCommandPool, cmd_share_set},
    Command{"sync_list", kMainThread, cmd_sync_list},
    Command{"sync_save", kMainThread, cmd_sync_save},
    Command{"sync_del", kMainThread, cmd_sync_del},
    Command{"sync_toggle", kMainThread, cmd_sync_toggle},
    Command{"sync_run", kCommandPool, cmd_sync_run},
    Command{"start_download", kCommandPool, cmd_start_download},
    Command{"start_upload", kCommandPool, cmd_start_upload},
    Command{"task_share", kCommandPool, cmd_task_share},
};

// The one place a body's Error becomes the reply's failure text.
ReplyValue run_body(const Command& cmd, CommandCtx& ctx) {
  try {
    CommandResult r = cmd.body(ctx);
    if (!r) return std::unexpected(error_text(r.error()));
    return std::move(*r);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Lệnh {} gặp lỗi: {}", cmd.name, e.what()));
  } catch (...) {
    return std::unexpected(fmt::format("Lệnh {} gặp lỗi không rõ.", cmd.name));
  }
}

}  // namespace

std::string error_text(const Error& e) {
  if (e.is_auth_lost()) return "AUTH:" + e.text();
  return e.text();
}

const Command* find_command(std::string_view name) {
  for (const Command& c : kCommands) {
    if (c.name.size() == name.size() && c.name == name) return &c;
  }
  return nullptr;
}

std::string unknown_command_text(std::string_view name) {
  return fmt::format("Không có lệnh {}", name);
}

void invoke_handler(App& app, Host& host, const std::string& name, nlohmann::json args,
                    Reply reply) {
  const Command* cmd = find_command(name);
  if (!cmd) {
    reply.err(unknown_command_text(name));
    return;
  }
  std::shared_ptr<App> self = app.shared_from_this();
  if (cmd->road != Road::command_pool) {
    Args a(cmd->name, args);
    CommandCtx ctx{self, host, a};
    reply.send(run_body(*cmd, ctx));
    return;
  }
  // Shared so that a call whose thread the system refuses is still answered here.
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  auto started = spawn_command([cmd, self, &host, args = std::move(args), shared_reply]() mutable {
    Args a(cmd->name, args);
    CommandCtx ctx{self, host, a};
    shared_reply->send(run_body(*cmd, ctx));
  });
  if (!started) shared_reply->err(fmt::format("Lệnh {} không chạy được: {}", cmd->name, started.error().text()));
}

}  // namespace brimvale
