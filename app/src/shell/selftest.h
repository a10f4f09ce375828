#pragma once

// A test-only hook for the desktop test (scripts/test-gui.sh). Read only when set:
//   VANTOREL_SELFTEST      a JavaScript file: the body of an async function that the shell runs
//                          in the page once it has loaded; what it returns is reported.
//   VANTOREL_SELFTEST_OUT  the folder that receives selftest.json and window.png.
// While the page script runs, the shell activates the "Overview" menu item every 400 ms, so
// that the script can wait for a "navigate" event. The page script uses the page's own
// bridge: the key and origin checks stay exactly as in a normal run. After the script the
// shell checks the window's size and minimum size, saves a screenshot, writes the report and
// quits.

namespace vantorel::app::shell {

class ShellApp;

/// Installs the hook when VANTOREL_SELFTEST is set; does nothing otherwise.
void install_selftest_if_requested(ShellApp& app);

}  // namespace vantorel::app::shell
