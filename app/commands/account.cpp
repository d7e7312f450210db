// login_start, login_poll, logout and me: signing in with a device code.
#include "app/app.hpp"
#include "app/commands/commands.hpp"
#include "core/km/device_name.hpp"
#include "core/km/me.hpp"
#include "core/km/session.hpp"
#include "platform/mutex.hpp"

namespace brimvale {

using ojson = nlohmann::ordered_json;

namespace {

// The reply of "brim_start".
struct LoginPair {
  std::string dc;   // device code: names this attempt in the polls
  std::string uc;   // user code the user confirms on the web page
  std::string url;  // the confirmation page
};

auto json_record(json::Tag<LoginPair>) {
  return json::record<LoginPair>("Pair", json::required("dc", &LoginPair::dc),
                                 json::required("uc", &LoginPair::uc),
                                 json::required("url", &LoginPair::url));
}

}  // namespace

CommandResult cmd_login_start(CommandCtx& ctx) {
  App& app = *ctx.app;
  std::string name = device_name(app.getenv);
  auto reply = app.account->api_call("brim_start", nlohmann::json{{"name", name}}, false);
  if (!reply) return fail(reply.error());
  LoginPair pair;
  if (auto st = json::Codec<LoginPair>::read(*reply, pair); !st) {
    return fail(st.error());
  }
  // Only web links go to the browser. Whether it opened is told to the page,
  // which otherwise shows the address for the user to open by hand.
  bool opened = false;
  if (pair.url.starts_with("https://") || pair.url.starts_with("http://")) {
    opened = ctx.host.open_uri(pair.url).has_value();
  }
  auto out = json::Codec<LoginPair>::write(pair);
  out["opened"] = opened;
  return out;
}

CommandResult cmd_login_poll(CommandCtx& ctx) {
  App& app = *ctx.app;
  auto dc = ctx.args.text("dc");
  if (!dc) return fail(dc.error());
  // Each store of the session may be the desktop keyring's prompt: a sign-in
  // is stored once, however many polls of its code were on their way.
  MutexLock lock(app.sign_in_mu);
  if (app.answered_sign_in && app.answered_sign_in->dc == *dc &&
      app.account->session() == app.answered_sign_in->session) {
    return app.answered_sign_in->me;
  }
  auto tok = poll_sign_in(*app.account, *dc);
  if (!tok) return fail(tok.error());
  if (!*tok) return ojson(nullptr);
  if (app.secrets) {
    remember_session(*app.account, *app.secrets, **tok);
  } else {
    app.account->set_session(**tok);
  }
  auto me = fetch_me(*app.account);
  // The sign-in card is already showing and takes this text as it stands: a
  // session refused at once is its message, not a lost sign-in to mark.
  if (!me) return fail(me.error().text());
  ojson page_form = me_to_json(*me);
  app.answered_sign_in = App::AnsweredSignIn{*dc, **tok, page_form};
  return page_form;
}

CommandResult cmd_logout(CommandCtx& ctx) {
  App& app = *ctx.app;
  app.tasks->cancel_all();
  // The server is told, but nothing it says can keep the user signed in.
  (void)app.account->api_call("brim_out", nlohmann::json::object(), true);
  app.account->set_session(std::nullopt);
  if (app.secrets) forget_session(*app.secrets);
  return ojson(nullptr);
}

CommandResult cmd_me(CommandCtx& ctx) {
  App& app = *ctx.app;
  auto me = fetch_me(*app.account);
  if (me) return me_to_json(*me);
  if (!app.account->signed_in()) {
    if (app.secrets) forget_session(*app.secrets);
    // Signed out, whatever the failure was: the page asks the user to sign in.
    const std::string text = me.error().text();
    return fail(Error::wrap(text, std::move(me.error()), ErrorKind::auth_lost));
  }
  return fail(std::move(me.error()));
}

}  // namespace brimvale
