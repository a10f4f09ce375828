#include "shell/run.h"

int main() {
    vantorel::app::shell::app_main();
}
