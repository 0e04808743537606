// The update commands: "update_check", "update_install", "update_restart".
#include "updater/commands.hpp"

#include "updater/updater.hpp"

namespace kestrow {

// Each command copies `options` into its lambda, so the table keeps them after the caller's object
// is gone.
void add_updater_commands(CommandTable& table, const UpdaterOptions& options) {
  // check_update answers either an error text or the JSON to return: the string alternative
  // becomes a failed reply, the JSON is handed on as the answer.
  table.add(CommandRow{"update_check", CommandKind::Async, {}, [options](CommandContext& ctx, const Args&) {
                         auto result = check_update(ctx.host, ctx.state, ctx.app, options);
                         if (auto* error = std::get_if<std::string>(&result)) return Reply::fail(*error);
                         return Reply::ok(std::get<json>(result));
                       }});
  table.add(CommandRow{"update_install", CommandKind::Async, {}, [options](CommandContext& ctx, const Args&) {
                         // Success restarts the program; the answer only comes when the
                         // host could not replace the process.
                         if (auto error = install_update(ctx.host, ctx.state, ctx.app, options)) {
                           return Reply::fail(*error);
                         }
                         return Reply::ok(nullptr);
                       }});
  // Runs synchronously, unlike the two above, and answers Reply::none() once
  // restart_after_installs returns.
  table.add(CommandRow{"update_restart", CommandKind::Sync, {}, [](CommandContext& ctx, const Args&) {
                         restart_after_installs(ctx.host);
                         return Reply::none();
                       }});
}

// The overload for callers without options of their own: default UpdaterOptions.
void add_updater_commands(CommandTable& table) { add_updater_commands(table, UpdaterOptions{}); }

}  // namespace kestrow
