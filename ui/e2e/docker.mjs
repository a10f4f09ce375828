// The Docker view end to end: two engines served by the stand-in engine on fixture sockets,
// found through a stand-in docker CLI and reached with the real curl. Lists both engines with
// their figures, deletes a stopped container and an unreferenced volume after the volume
// confirmation, shows an image the engine refuses as "Not confirmed", and scans again. Then an
// engine that is not running, its socket left behind, and a live engine whose socket the user
// may not use: each told apart in Linux words, with the socket named.
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { check_screens, expect_equal, expect_linux_words, repo_root, run_e2e, screenshots, until } from "./harness.mjs";

const MB = 1_000_000;
// What a Unix socket address holds, its terminating NUL excluded.
const MAX_SOCKET_PATH = 107;

/** Starts build/core/fake_docker_engine on `socket` with `fixture`; resolves once it listens.
 *  `requests()` reads its log of "METHOD TARGET" lines. */
async function start_engine(dir, socket, fixture) {
  if (socket.length > MAX_SOCKET_PATH) throw new Error(`socket path too long for a Unix address: ${socket}`);
  const build = process.env.VANTOREL_BUILD_DIR ?? join(repo_root, "build");
  const program = join(build, "core", "fake_docker_engine");
  mkdirSync(dir, { recursive: true });
  mkdirSync(join(socket, ".."), { recursive: true });
  const fixture_path = join(dir, "fixture.json");
  const log = join(dir, "requests.log");
  writeFileSync(fixture_path, JSON.stringify(fixture));
  const child = spawn(program, ["--socket", socket, "--fixture", fixture_path, "--log", log], {
    stdio: ["ignore", "inherit", "inherit"],
  });
  let ended = false;
  child.once("exit", () => (ended = true));
  // A test that times out leaves through process.exit: the engine ends with it.
  process.once("exit", () => {
    if (!ended) child.kill("SIGTERM");
  });
  // The log file appears once the socket accepts connections.
  await until(() => {
    if (ended) throw new Error(`the stand-in engine stopped at start on ${socket}`);
    return existsSync(log);
  }, `the stand-in engine starting on ${socket}`);
  return {
    requests: () => readFileSync(log, "utf8").split("\n").filter((line) => line !== ""),
    stop() {
      // Ended by its own process id, nothing broader.
      if (!ended) child.kill("SIGTERM");
    },
  };
}

// The first engine's items. Its state follows the deletions: "c" once the container went,
// "v" once the volume went, "cv" once both did, in whichever order they run.
const IMAGE_WEB = { Id: "sha256:aa11", RepoTags: ["web:1.4"], Size: 412 * MB, SharedSize: 80 * MB, Containers: 0 };
const IMAGE_TOOLS = {
  Id: "sha256:bb22",
  RepoTags: ["tools:1", "tools:latest"],
  Size: 96 * MB,
  SharedSize: 0,
  Containers: 0,
};
const IMAGE_DB = { Id: "sha256:cc33", RepoTags: ["postgres:16"], Size: 438 * MB, SharedSize: 0, Containers: 1 };
const OLD_CONTAINER = { Id: "c0ffee01", Names: ["/old-worker"], Image: "web:1.4", State: "exited", SizeRw: 64 * MB };
const LIVE_CONTAINER = { Id: "c0ffee02", Names: ["/db"], Image: "postgres:16", State: "running", SizeRw: 3 * MB };
const OLD_VOLUME = {
  Name: "scratch-data",
  Driver: "local",
  CreatedAt: "2026-03-02T10:20:30Z",
  UsageData: { Size: 220 * MB, RefCount: 0 },
};
const LIVE_VOLUME = {
  Name: "pgdata",
  Driver: "local",
  CreatedAt: "2026-01-05T08:00:00Z",
  UsageData: { Size: 180 * MB, RefCount: 1 },
};
const BUILD_CACHE = { ID: "bc01", Type: "regular", Size: 150 * MB, InUse: false, Shared: false };

function orbstack_report(state) {
  return {
    LayersSize: 946 * MB,
    Images: [IMAGE_WEB, IMAGE_TOOLS, IMAGE_DB],
    Containers: state.includes("c") ? [LIVE_CONTAINER] : [OLD_CONTAINER, LIVE_CONTAINER],
    Volumes: state.includes("v") ? [LIVE_VOLUME] : [OLD_VOLUME, LIVE_VOLUME],
    BuildCache: [BUILD_CACHE],
  };
}

const ORBSTACK_FIXTURE = {
  state: "start",
  routes: [
    { method: "GET", path: "/info", body: { ID: "ORB-ENGINE-1", Name: "orbstack" } },
    // Two tags: the engine refuses to delete it without force.
    {
      method: "DELETE",
      path: "/images/sha256:bb22?force=false&noprune=true",
      status: 409,
      body: {
        message:
          "conflict: unable to delete bb22 (must be forced) - image is referenced in multiple repositories",
      },
    },
    ...[
      ["start", "c"],
      ["v", "cv"],
    ].map(([state, then]) => ({
      method: "DELETE",
      path: "/containers/c0ffee01?force=false&v=false",
      state,
      status: 204,
      then,
    })),
    ...[
      ["start", "v"],
      ["c", "cv"],
    ].map(([state, then]) => ({
      method: "DELETE",
      path: "/volumes/scratch-data?force=false",
      state,
      status: 204,
      then,
    })),
    ...["start", "c", "v", "cv"].map((state) => ({
      method: "GET",
      path: "/system/df",
      state,
      body: orbstack_report(state),
    })),
  ],
};

const DESKTOP_FIXTURE = {
  routes: [
    { method: "GET", path: "/info", body: { ID: "DESK-ENGINE-1", Name: "docker-desktop" } },
    {
      method: "GET",
      path: "/system/df",
      body: {
        LayersSize: 128 * MB,
        Images: [{ Id: "sha256:dd44", RepoTags: ["node:22"], Size: 128 * MB, SharedSize: 0, Containers: 1 }],
        Containers: [{ Id: "d00d01", Names: ["/api"], Image: "node:22", State: "running", SizeRw: 2 * MB }],
        Volumes: [],
        BuildCache: [],
      },
    },
  ],
};

await run_e2e("docker", async ({ fixture, start }) => {
  const orbstack_socket = join(fixture.home, ".orbstack", "run", "docker.sock");
  const desktop_socket = join(fixture.root, "s", "desk.sock");
  const engines = [];
  try {
    engines.push(await start_engine(join(fixture.root, "engine-orb"), orbstack_socket, ORBSTACK_FIXTURE));
    engines.push(await start_engine(join(fixture.root, "engine-desk"), desktop_socket, DESKTOP_FIXTURE));
    const [orbstack] = engines;

    // The stand-in CLI lists both, plus an endpoint over TCP that is never used.
    const contexts = [
      { Current: false, DockerEndpoint: `unix://${desktop_socket}`, Name: "desktop-linux" },
      { Current: true, DockerEndpoint: `unix://${orbstack_socket}`, Name: "orbstack" },
      { Current: false, DockerEndpoint: "tcp://10.0.0.5:2376", Name: "remote" },
    ];
    const cli = join(fixture.tools, "docker");
    writeFileSync(
      cli,
      `#!/bin/sh\n[ "$*" = "context ls --format {{json .}}" ] || exit 2\n` +
        contexts.map((row) => `printf '%s\\n' '${JSON.stringify(row)}'\n`).join(""),
    );
    chmodSync(cli, 0o755);
    fixture.env.VANTOREL_TOOL_CURL = "/usr/bin/curl";

    const { page, host } = await start();
    const shot = screenshots("docker");
    const calls = [];
    page.on("request", (request) => {
      if (!request.url().endsWith("/__vantorel/invoke")) return;
      calls.push(JSON.parse(request.postData() ?? "{}").cmd);
    });
    const scans = () => calls.filter((cmd) => cmd === "docker_scan").length;

    await page.goto(`${host.page}#/docker`);

    // Both engines, OrbStack first, each with its four figures.
    const orb = page.getByRole("region", { name: "OrbStack" });
    const desk = page.getByRole("region", { name: "Docker Desktop" });
    await orb.getByRole("table").waitFor();
    await desk.getByRole("table").waitFor();
    expect_equal(
      await page.locator("section[aria-label] h2").allTextContents(),
      ["OrbStack", "Docker Desktop"],
      "engines in order",
    );
    expect_equal(await page.getByText("Docker · remote").count(), 0, "the TCP context is not listed");
    await orb.getByText(`orbstack · ${orbstack_socket}`).waitFor();
    expect_equal(
      await orb.locator("dl > div").evaluateAll((cells) =>
        cells.map((cell) => [cell.querySelector("dt")?.textContent, cell.querySelector("dd")?.textContent]),
      ),
      [
        ["Images", "946 MB"],
        ["Containers", "67 MB"],
        ["Volumes", "400 MB"],
        ["Build cache", "150 MB"],
      ],
      "OrbStack's figures",
    );
    await orb.getByText("8 items").waitFor();
    await desk.getByText("2 items").waitFor();
    await page.getByText("Containers, images and volumes of local Docker engines").waitFor();
    await page.getByText(/Deletion is permanent and disk space returned to the system can differ\.$/).waitFor();
    await expect_linux_words(page, "the engines");
    // Running, referenced and build cache cannot be chosen.
    for (const name of ["db", "pgdata", "postgres:16"])
      if (!(await orb.getByRole("checkbox", { name: `Select ${name} in OrbStack` }).isDisabled()))
        throw new Error(`${name} can be selected`);
    await page.waitForTimeout(200);
    await shot(page, "engines");
    await check_screens(page, shot, "docker");

    // Choose the stopped container, the unused volume and the image with two tags.
    await orb.getByRole("checkbox", { name: "Select old-worker in OrbStack" }).click();
    await orb.getByRole("checkbox", { name: "Select scratch-data in OrbStack" }).click();
    await orb.getByRole("checkbox", { name: "Select tools:1, tools:latest in OrbStack" }).click();
    await page.getByText("3 items selected").waitFor();
    await page.waitForTimeout(200);
    await shot(page, "selected");

    await page.getByRole("button", { name: /^Review deletion/ }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Delete 3 resources").waitFor();
    const delete_button = dialog.getByRole("button", { name: "Delete permanently" });
    if (!(await delete_button.isDisabled())) throw new Error("deletion allowed before the volume confirmation");
    expect_equal(orbstack.requests().filter((line) => line.startsWith("DELETE")), [], "deletions before confirming");
    await dialog.getByRole("checkbox", { name: "Confirm permanent volume data deletion" }).click();
    await page.waitForTimeout(150);
    await shot(page, "review");
    const scans_before = scans();
    await delete_button.click();
    await dialog.getByText("2 resources deleted").waitFor();
    const rows = dialog.locator("li[data-status]");
    expect_equal(
      await rows.evaluateAll((items) =>
        items.map((item) => [item.querySelector(".font-medium")?.textContent, item.dataset.status]),
      ),
      [
        ["tools:1, tools:latest", "failed"],
        ["old-worker", "removed"],
        ["scratch-data", "removed"],
      ],
      "outcome of each deletion",
    );
    const refused = rows.filter({ hasText: "tools:1, tools:latest" });
    await refused.getByText("Not confirmed").waitFor();
    await refused.getByText(/image is referenced in multiple repositories/).waitFor();
    await shot(page, "deleted");

    // Each deletion came after its own check of the engine, and was then confirmed by
    // reading the report again.
    const log = orbstack.requests();
    const first_delete = log.findIndex((line) => line.startsWith("DELETE"));
    expect_equal(
      log.slice(first_delete - 2, first_delete + 9),
      [
        "GET /info",
        "GET /system/df",
        "DELETE /images/sha256:bb22?force=false&noprune=true",
        "GET /info",
        "GET /system/df",
        "DELETE /containers/c0ffee01?force=false&v=false",
        "GET /system/df",
        "GET /info",
        "GET /system/df",
        "DELETE /volumes/scratch-data?force=false",
        "GET /system/df",
      ],
      "requests of the deletions",
    );

    // The view scans again once the deletions are over; the deleted items are gone.
    await dialog.getByRole("button", { name: "Done" }).click();
    await dialog.waitFor({ state: "detached" });
    await orb.getByText("6 items").waitFor();
    if (scans() <= scans_before) throw new Error("no scan after the deletions");
    expect_equal(await orb.getByText("old-worker").count(), 0, "deleted container listed");
    expect_equal(await orb.getByText("scratch-data").count(), 0, "deleted volume listed");
    await orb.getByText("tools:1, tools:latest").waitFor();
    expect_equal(await page.getByRole("checkbox", { checked: true }).count(), 0, "selection after the deletions");
    await page.waitForTimeout(200);
    await shot(page, "after-rescan");

    // The toolbar: volumes only, then a search.
    await page.getByRole("button", { name: "Volumes", exact: true }).click();
    await orb.getByText("pgdata").waitFor();
    expect_equal(await orb.locator("tbody tr").count(), 1, "OrbStack's volumes");
    await desk.getByText("Nothing matches these filters.").waitFor();
    await page.waitForTimeout(150);
    await shot(page, "volumes-only");
  } finally {
    for (const engine of engines) engine.stop();
  }
});

await run_e2e("docker-stopped", async ({ fixture, start }) => {
  // The system's socket, left behind by an engine that no longer runs: nothing takes the
  // connection.
  const socket = join(fixture.system, "var", "run", "docker.sock");
  mkdirSync(join(socket, ".."), { recursive: true });
  execFileSync("python3", ["-c", "import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])", socket]);
  fixture.env.VANTOREL_TOOL_CURL = "/usr/bin/curl";
  const { page, host } = await start();
  const shot = screenshots("docker-stopped");
  await page.goto(`${host.page}#/docker`);
  await page.getByText(`No Docker engine is listening on ${socket}. Start the engine that serves this socket, then scan again.`).waitFor();
  expect_equal(await page.getByText(/port 80|systemctl/).count(), 0, "curl's words for the socket, or one service's advice");
  await expect_linux_words(page, "an engine that is not running");
  await page.waitForTimeout(200);
  await shot(page, "engine-stopped");
});

// A folder where the system's socket belongs (what a container's bind mount of a missing socket
// leaves): nothing there can take a connection, and the text says what is there instead.
await run_e2e("docker-not-a-socket", async ({ fixture, start }) => {
  const socket = join(fixture.system, "var", "run", "docker.sock");
  mkdirSync(socket, { recursive: true });
  fixture.env.VANTOREL_TOOL_CURL = "/usr/bin/curl";
  const { page, host } = await start();
  const shot = screenshots("docker-not-a-socket");
  await page.goto(`${host.page}#/docker`);
  await page.getByText(`${socket} is not a socket, so no Docker engine can be reached there.`).waitFor();
  expect_equal(await page.getByText(/listening|port 80/).count(), 0, "a folder called an engine that is not listening");
  await expect_linux_words(page, "a folder at the socket's path");
  await page.waitForTimeout(200);
  await shot(page, "not-a-socket");
});

// A live engine on the system's socket that only root and the socket's group may use (as a
// Docker package installs it), with Vantorel run as a user outside that group: the engine is
// not called stopped, and the text says what gives access. Needs root to run as another user.
if (process.getuid?.() !== 0) {
  console.log("docker-refused: skipped (needs root to run the application as another user)");
} else {
  await run_e2e("docker-refused", async ({ fixture, start }) => {
    const NOBODY = { uid: 65534, gid: 65534 };
    // A group that is not the superuser's, that the user is not in.
    const GROUP = { gid: 100, name: execFileSync("getent", ["group", "100"], { encoding: "utf8" }).split(":")[0] || "100" };
    const socket = join(fixture.system, "var", "run", "docker.sock");
    fixture.env.VANTOREL_TOOL_CURL = "/usr/bin/curl";
    execFileSync("chown", ["-R", `${NOBODY.uid}:${NOBODY.gid}`, fixture.root]);
    const engine = await start_engine(join(fixture.root, "engine"), socket, DESKTOP_FIXTURE);
    try {
      execFileSync("chown", [`0:${GROUP.gid}`, socket]);
      chmodSync(socket, 0o660);
      const { page, host } = await start({ user: NOBODY });
      const shot = screenshots("docker-refused");
      await page.goto(`${host.page}#/docker`);
      const section = page.getByRole("region", { name: "Docker" });
      await section.getByText("Unavailable").waitFor();
      await section
        .getByText(
          `Vantorel has no permission to use the Docker socket ${socket}. Members of its group “${GROUP.name}” may: ` +
            `add your user to that group (sudo usermod -aG ${GROUP.name} $USER), log out and back in, then scan again.`,
        )
        .waitFor();
      expect_equal(await page.getByText(/not running|not listening|port 80|systemctl/).count(), 0, "a refused socket called a stopped engine");
      expect_equal(engine.requests(), [], "requests that reached the engine");
      await expect_linux_words(page, "a socket the user may not use");
      await page.waitForTimeout(200);
      await check_screens(page, shot, "docker-refused");
    } finally {
      engine.stop();
    }
  });
}
