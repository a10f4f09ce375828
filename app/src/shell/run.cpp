#include "shell/run.h"

#include <memory>
#include <optional>

#include "jobs/jobs.h"
#include "lib/config.h"
#include "lib/launch_key.h"
#include "lib/router.h"
#include "lib/startup.h"
#include "scanner/space_store.h"
#include "shell/app_menu.h"
#include "shell/selftest.h"
#include "shell/shell.h"
#include "shell_env/shell_env.h"

namespace vantorel::app::shell {

void app_main() {
    run();
}

void run() {
    // 1. The login shell's PATH is captured beside start-up; nobody waits for it.
    if (auto spawned = spawn_detached_thread(shell_env::capture_shell_path); !spawned)
        stop_startup(spawned.error());

    // 2. A fresh key for this launch.
    auto key = make_launch_key();
    if (!key) stop_startup(key.error());

    // 3 to 7. What the application is made of, in this order.
    ShellBuilder builder(std::move(*key));
    builder.dialog();
    builder.setup(setup_app);
    builder.manage(std::make_shared<JobRegistry>());
    builder.manage(std::make_shared<scanner::SpaceStore>());
    builder.invoke_handler(invoke_handler);

    // 8. The context is built on a thread with a large stack, joined at once.
    std::optional<std::expected<AppContext, std::string>> context;
    if (auto joined = run_on_large_stack([&] { context = build_context(); }); !joined)
        stop_startup(joined.error());
    if (!context || !*context)
        stop_startup(context_failure_text(context ? context->error() : "no result"));

    // 9. The application.
    auto app = builder.build(std::move(**context));
    if (!app) stop_startup(build_app_failure_text(app.error()));

    install_selftest_if_requested(**app);

    // 10. The event loop owns the main thread until the process ends.
    run_app_event_loop(std::move(*app));
}

}  // namespace vantorel::app::shell
