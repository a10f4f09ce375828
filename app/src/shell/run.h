#pragma once

namespace vantorel::app::shell {

/// The process entry: calls `run` on the main thread and nothing else.
[[noreturn]] void app_main();

/// Start-up in order (PATH thread, launch key, builder, dialog facility, setup step, shared
/// states, router, context on an 8 MiB thread, application), then the event loop. Every
/// start-up failure ends the process with status 101; the end of the loop ends the process
/// with the loop's exit code.
[[noreturn]] void run();

}  // namespace vantorel::app::shell
