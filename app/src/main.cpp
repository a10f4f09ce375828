#include "platform/open_file_limit.h"
#include "scanner/scan_pool.h"
#include "shell/run.h"

int main() {
    // The pools' threads get their stack size before any of them starts.
    vantorel::scanner::set_pool_thread_stacks();
    // A desktop session's soft open-file limit is often far below its hard one, and the folder
    // walks keep their descriptors within half the soft limit: the rest is theirs to use. A
    // limit that cannot be raised leaves the walks slower on deep trees, never wrong.
    static_cast<void>(vantorel::platform::raise_open_file_limit());
    vantorel::app::shell::app_main();
}
