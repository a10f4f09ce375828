// How long Testing Library's find and waitFor queries wait. A watchdog only: a view that
// loads late on a busy machine is no fault, one that never appears still fails.
import { configure } from "@testing-library/dom";

configure({ asyncUtilTimeout: 30_000 });
