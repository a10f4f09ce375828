// The body of an async function that the application runs in its page during the desktop test
// (VANTOREL_SELFTEST). It uses only what any script of the page can use: the injected bridge
// and the page's own message channel. What it returns is written to the report.
const report = {};
const bridge = window.__VANTOREL__;
report.bridge = !!bridge && typeof bridge.invoke === "function" && typeof bridge.listen === "function";
report.title = document.title;
report.origin = location.protocol + "//" + location.host;
report.shell = document.documentElement.dataset.shell || null;
report.rendered = (document.body?.innerText ?? "").trim().length > 0;
// The answers the first document carried, and the Overview's disk figure in the first frame
// that shows its heading: the figure comes with the document, so it needs no call first.
try {
  report.firstAnswers = JSON.parse(document.getElementById("first-answers")?.textContent ?? "null");
} catch (error) {
  report.firstAnswers = String(error);
}
{
  const until = Date.now() + 20000;
  while (document.querySelector("header h1")?.textContent !== "Overview" && Date.now() < until)
    await new Promise((resolve) => requestAnimationFrame(resolve));
  report.overviewFree = document.querySelector('[data-testid="overview-free"]')?.textContent ?? null;
}

// The page's policy is in force: a script added inline is refused, and the refusal names the
// directive that refused it.
{
  const refused = new Promise((resolve) =>
    document.addEventListener("securitypolicyviolation", (e) => resolve(e.effectiveDirective), { once: true }),
  );
  const script = document.createElement("script");
  script.textContent = "window.__selftestInlineRan = true;";
  document.head.append(script);
  script.remove();
  const directive = await Promise.race([refused, new Promise((resolve) => setTimeout(() => resolve(null), 5000))]);
  report.inlineScript = { ran: window.__selftestInlineRan === true, refusedBy: directive };
}

const settle = async (promise) => {
  try {
    return { ok: true, value: await promise };
  } catch (error) {
    return { ok: false, error };
  }
};

// The fonts of the page come from the embedded files.
await document.fonts.ready;
const fontFaces = [...document.fonts].filter((face) => /mona/i.test(face.family));
const loads = await settle(document.fonts.load("16px 'Mona Sans Variable'"));
report.fonts = {
  faces: fontFaces.length,
  loaded: loads.ok ? loads.value.length : 0,
  statuses: [...new Set(fontFaces.map((face) => face.status))],
};

// Round trips through the real bridge.
report.diskUsage = await settle(bridge.invoke("disk_usage", {}));
report.jobCancel = await settle(bridge.invoke("job_cancel", { jobId: "selftest" }));
report.badArgs = await settle(bridge.invoke("job_cancel", {}));
report.notFound = await settle(bridge.invoke("no_such_command", {}));
report.acl = await settle(bridge.invoke("window|set_title", { title: "x" }));
// An application icon drawn through the shell's main loop (the fixture bundle of the test
// script), and the same icon again from the cache.
report.icon = await settle(bridge.invoke("app_icon", { path: "/tmp/vantorel-gui-fixture/Icon Fixture.app" }));
report.iconAgain = await settle(bridge.invoke("app_icon", { path: "/tmp/vantorel-gui-fixture/Icon Fixture.app" }));

// Hooks that a script of the page can plant on the built-ins see the arguments of a command
// but never the launch key: a toJSON on Object.prototype and a replaced JSON.stringify.
{
  const seen = [];
  const stringify = JSON.stringify;
  Object.defineProperty(Object.prototype, "toJSON", {
    configurable: true,
    writable: true,
    value: function () {
      seen.push(Object.keys(this));
      return this;
    },
  });
  JSON.stringify = function (...values) {
    seen.push(values.map((value) => stringify(value) ?? ""));
    return stringify(...values);
  };
  const reply = await settle(bridge.invoke("job_cancel", { jobId: "hooked" }));
  delete Object.prototype.toJSON;
  JSON.stringify = stringify;
  const flat = seen.flat().map(String);
  report.keyHooks = {
    reply,
    calls: seen.length,
    sawKey: flat.some((text) => text === "key" || text.includes('"key"')),
  };
}

// A press on the view header's title starts a window drag through the shell. The first view
// loads its screen after the page itself: wait for its header (a minute only stops a hung page).
for (let i = 0; i < 600 && !document.querySelector("header h1"); i++) {
  await new Promise((resolve) => setTimeout(resolve, 100));
}
const headerTitle = document.querySelector("header h1");
report.headerTitle = headerTitle ? headerTitle.textContent : null;
headerTitle?.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0, detail: 1 }));
// The shell handles messages in the order sent: once a later call has its reply, the press has
// been handled.
await settle(bridge.invoke("job_cancel", { jobId: "after-drag" }));

// Messages without the launch key: they must never reach the router. The wrong key has the
// key's length but holds "_", which no launch key does, so it is never the key itself.
const channel = window.webkit.messageHandlers.vantorel;
channel.postMessage(
  JSON.stringify({ key: "WRONG_KEY_0123456789", id: 900001, cmd: "full_disk_access_status", args: {} }),
);
channel.postMessage(JSON.stringify({ id: 900002, cmd: "full_disk_access_status", args: {} }));
channel.postMessage({ not: "text" });
// Handled in order: once a later call has its reply, the three above have been dropped.
await settle(bridge.invoke("job_cancel", { jobId: "after-dropped" }));

// Editing keys reach the page's text fields (the menu takes none of them).
report.bridgeFrozen = Object.isFrozen(bridge);
report.keyOnWindow = Object.getOwnPropertyNames(window).filter((n) => /key/i.test(n) && /vantorel/i.test(n));

// Other origins and new windows are refused; the page stays where it is (the menu's
// "navigate" may change the hash meanwhile). The click asks the shell for its decision before
// the call that follows it is sent, and the shell handles both in order: once that call has its
// reply the navigation has been decided (the report lists what the shell refused).
const here = () => location.origin + location.pathname + location.search;
const before = here();
const popup = window.open("https://example.com/", "_blank");
report.popupRefused = popup === null || popup === undefined;
const link = document.createElement("a");
link.href = "https://example.com/elsewhere";
document.body.appendChild(link);
link.click();
link.remove();
await settle(bridge.invoke("job_cancel", { jobId: "after-navigation" }));
report.stayedOnPage = here() === before && window.__VANTOREL__ === bridge;

// Size figures show their decimal point in the window's engine too: "4.2 MB" set as the list
// rows and the dialogs' lists set their sizes is at least a quarter of the font size wider than
// "42 MB".
report.figurePoints = ["figure text-[13px] tabular-nums", "figure text-[12px] tabular-nums", "figure text-secondary",
  "figure text-[14px] font-semibold tabular-nums"].map((classes) => {
  const width = (text) => {
    const span = document.createElement("span");
    span.className = classes;
    span.textContent = text;
    span.style.position = "absolute";
    document.body.append(span);
    const measured = span.getBoundingClientRect().width;
    span.remove();
    return measured;
  };
  const probe = document.createElement("span");
  probe.className = classes;
  document.body.append(probe);
  const size = parseFloat(getComputedStyle(probe).fontSize);
  probe.remove();
  return { classes, size, gained: width("4.2 MB") - width("42 MB") };
});

// A "navigate" event from the native menu (the shell activates the Overview item meanwhile).
report.navigate = await new Promise((resolve) => {
  // A minute only stops a shell that never sends it.
  const timer = setTimeout(() => resolve({ timeout: true }), 60000);
  bridge.listen("navigate", (payload) => {
    clearTimeout(timer);
    resolve({ payload });
  });
});
// The page follows it: its hash names the view (a minute only stops a page that never does).
if (report.navigate.payload) {
  const until = Date.now() + 60000;
  while (location.hash !== `#/${report.navigate.payload}` && Date.now() < until)
    await new Promise((resolve) => requestAnimationFrame(resolve));
}
report.hash = location.hash;
return report;
