// The command dispatcher: the one door from the page to the native side.
//
// `invoke_handler` is called on the main thread for every `core.invoke(name,
// args)` of the page. It matches the name exactly against one constant table,
// reads the arguments and sends the call down one of three roads:
//   dispatcher   — answered by the dispatcher itself before it returns;
//   main_thread  — a short body run on the main thread, answered before it returns;
//   command_pool — the body runs on the command pool and answers when it ends.
// A body returns its JSON or an Error; the dispatcher alone turns the Error
// into the reply's failure text (error_text). An unknown name is
// answered with the not-found text. Every call is answered exactly once: a
// body that throws still answers.
//
// The table lives in dispatch.cpp; each command family's bodies live in
// app/commands/<family>.cpp and are declared in app/commands/commands.hpp.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/args.hpp"
#include "platform/host.hpp"
#include "platform/reply.hpp"

namespace brimvale {

struct App;

enum class Road { dispatcher, main_thread, command_pool };

// What a command body gets: the application, the host, its arguments.
struct CommandCtx {
  std::shared_ptr<App> app;
  Host& host;
  const Args& args;
};

// What a body answers: the JSON form of its result, or the Error it met as it
// stands; the dispatcher sends error_text of it as the failure.
using CommandResult = Result<nlohmann::ordered_json>;
using CommandBody = CommandResult (*)(CommandCtx& ctx);

struct Command {
  std::string_view name;
  Road road;
  CommandBody body;
};

// The entry of the program's one command table whose name equals `name`
// byte for byte, or null.
const Command* find_command(std::string_view name);

// The reply text of a failed command: the error's own (outermost) message,
// with "AUTH:" in front (no blank) when a lost sign-in lies anywhere in its
// cause chain, so the page shows the sign-in card. Pure; any thread.
std::string error_text(const Error& e);

// The text sent for a name that is not in the table.
std::string unknown_command_text(std::string_view name);

void invoke_handler(App& app, Host& host, const std::string& name, nlohmann::json args,
                    Reply reply);

}  // namespace brimvale
