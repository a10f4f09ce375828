// vantorel-admin-remove: the one program the application runs with administrator rights
// (through pkexec). It runs no shell; what it accepts and prints is described in
// process/admin_remove.h.

#include <cstdio>
#include <string>
#include <vector>

#include "platform/open_file_limit.h"
#include "process/admin_remove.h"
#include "scanner/scan_pool.h"

int main(int argc, char** argv) {
    // As in the application: the delete walk keeps its folders within half the soft limit.
    static_cast<void>(vantorel::platform::raise_open_file_limit());
    // The delete walk's side-by-side work runs on pool threads of a stack size set here.
    vantorel::scanner::set_pool_thread_stacks();
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string out;
    const int status = vantorel::process::admin_remove_main(args, out);
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (std::fflush(stdout) != 0) return 1;
    return status;
}
