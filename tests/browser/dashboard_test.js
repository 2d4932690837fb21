// The dashboard in a real browser: rosterctl serve on an ephemeral loopback
// port against a freshly seeded console root, the page opened in headless
// Chromium through the DevTools protocol (puppeteer-core, which never fetches
// a browser of its own). Checks that the figures shown equal the API's, that
// search narrows the client list, and saves a screenshot.
//
//   node dashboard_test.js --rosterctl PATH --chromium PATH --out DIR
//
// One line per check; exits 1 on any mismatch, on a script error in the page
// or when the whole run takes longer than the global limit. The server and
// the browser are stopped on every path.
"use strict";

const { spawn, execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const puppeteer = require("puppeteer-core");

const GLOBAL_LIMIT_MS = 120000;
const WAIT_MS = 30000;  // for one element or state of the page
const CLIENTS = 60;     // more than a page of the list (25)
const QUERY = "pc-1";   // lower case: the search ignores case

function parseArgs(argv) {
  const args = {};
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, "");
    if (!["rosterctl", "chromium", "out"].includes(key) || i + 1 >= argv.length) {
      throw new Error("usage: dashboard_test.js --rosterctl PATH --chromium PATH --out DIR");
    }
    args[key] = argv[i + 1];
  }
  for (const key of ["rosterctl", "chromium", "out"]) {
    if (!args[key]) throw new Error("missing --" + key);
  }
  return args;
}

let passed = 0;
let failed = 0;
function check(name, ok, detail) {
  if (ok) {
    passed++;
    console.log("ok - " + name);
  } else {
    failed++;
    console.log("not ok - " + name + (detail ? ": " + detail : ""));
  }
}
function same(name, shown, expected) {
  const a = JSON.stringify(shown);
  const b = JSON.stringify(expected);
  check(name, a === b, "page shows " + a + ", API says " + b);
}

// What is running, so that every way out stops it.
const running = { server: null, launch: null, browser: null, config: null, page: null, out: null };

function stopServer() {
  const server = running.server;
  running.server = null;
  if (!server || server.exitCode !== null || server.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const hard = setTimeout(() => server.kill("SIGKILL"), 5000);
    server.once("exit", () => {
      clearTimeout(hard);
      resolve();
    });
    server.kill("SIGTERM");
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function groupGone(pgid) {
  try {
    process.kill(-pgid, 0);
    return false;
  } catch (e) {
    return e.code === "ESRCH";
  }
}

async function stopBrowser() {
  let browser = running.browser;
  const launch = running.launch;
  running.browser = running.launch = null;
  if (!browser && launch) {
    // Still starting: wait for it, so as to stop what it started.
    browser = await Promise.race([launch.catch(() => null), sleep(WAIT_MS)]);
  }
  const proc = browser ? browser.process() : null;
  if (browser) {
    try {
      await Promise.race([browser.close(), sleep(5000)]);
    } catch (e) {
      // Closing failed: the kill below ends it.
    }
  }
  // Chromium runs in a process group of its own (puppeteer starts it
  // detached): whatever of it is left goes with the group, and is waited for.
  if (proc && proc.pid) {
    try {
      process.kill(-proc.pid, "SIGKILL");
    } catch (e) {
      // Already gone.
    }
    for (let i = 0; i < 100 && !groupGone(proc.pid); i++) await sleep(50);
  }
  await stopCrashHandlers();
}

// Chromium's crash handlers leave its group and outlive a browser that was
// killed; ours name our config folder in their command line.
async function stopCrashHandlers() {
  if (!running.config) return;
  const mine = () => fs.readdirSync("/proc").filter((pid) => {
    if (!/^\d+$/.test(pid)) return false;
    try {
      return fs.readFileSync("/proc/" + pid + "/cmdline", "utf8").includes(running.config);
    } catch (e) {
      return false;  // ended meanwhile
    }
  }).map(Number);
  for (let i = 0; i < 40 && mine().length; i++) await sleep(50);
  for (const pid of mine()) {
    try {
      process.kill(pid, "SIGKILL");
    } catch (e) {
      // Already gone.
    }
  }
  for (let i = 0; i < 40 && mine().length; i++) await sleep(50);
}

let stopping = null;
function stopAll() {
  if (!stopping) stopping = Promise.allSettled([stopBrowser(), stopServer()]);
  return stopping;
}

// A fresh console root: laid out, then seeded.
function seededRoot(rosterctl, out) {
  const root = path.join(out, "root");
  fs.rmSync(root, { recursive: true, force: true });
  const run = (...args) =>
    execFileSync(rosterctl, ["--root", root, ...args], {
      env: serverEnv(), timeout: 30000, stdio: ["ignore", "pipe", "inherit"],
    });
  run("init");
  // Two snapshots for the trends: before the seeding and after it.
  run("summary", "--snapshot");
  run("seed", "--clients", String(CLIENTS), "--groups", "3");
  run("summary", "--snapshot");
  return root;
}

function serverEnv() {
  const env = Object.assign({}, process.env);
  delete env.ROSTER_CONSOLE_ROOT;
  delete env.ROSTER_TRACE_FILE;
  return env;
}

// Starts the server on port 0 and reads the address it printed.
function startServer(rosterctl, root) {
  return new Promise((resolve, reject) => {
    // The test's own snapshots only: the server takes none.
    const server = spawn(rosterctl, ["--root", root, "serve", "--listen", "127.0.0.1:0",
                                     "--snapshot-minutes", "0"], {
      env: serverEnv(), stdio: ["ignore", "pipe", "inherit"],
    });
    running.server = server;
    let printed = "";
    server.stdout.setEncoding("utf8");
    server.stdout.on("data", (chunk) => {
      printed += chunk;
      const m = /on (http:\/\/127\.0\.0\.1:\d+\/)/.exec(printed);
      if (m) resolve(m[1]);
    });
    server.once("error", reject);
    server.once("exit", (code, signal) =>
      reject(new Error("rosterctl serve ended (" + (signal || code) + "): " + printed.trim())));
  });
}

async function getJson(base, route) {
  const res = await fetch(new URL(route, base), { signal: AbortSignal.timeout(WAIT_MS) });
  if (!res.ok) throw new Error(route + ": HTTP " + res.status);
  return res.json();
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  fs.mkdirSync(args.out, { recursive: true });
  running.out = args.out;
  const root = seededRoot(args.rosterctl, args.out);
  const base = await startServer(args.rosterctl, root);
  console.log("# serving " + root + " on " + base);

  running.config = path.join(args.out, "chromium-config");
  running.launch = puppeteer.launch({
    executablePath: args.chromium,
    headless: true,
    // Root in CI: Chromium's sandbox refuses to run as root.
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run"],
    // Its settings and crash reports stay in the build folder.
    env: Object.assign({}, process.env, { XDG_CONFIG_HOME: running.config }),
    handleSIGINT: false, handleSIGTERM: false, handleSIGHUP: false,  // ours stop both
    timeout: WAIT_MS, protocolTimeout: WAIT_MS,
    defaultViewport: { width: 1400, height: 1000 },
  });
  running.browser = await running.launch;
  const page = await running.browser.newPage();
  running.page = page;
  page.setDefaultTimeout(WAIT_MS);
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(String(e.message || e)));
  page.on("console", (m) => {
    if (m.type() === "error") pageErrors.push(m.text());
  });

  // The page's requests pass through here: one can be held (to see the
  // loading state) or answered with a failure (to see it said).
  const faults = { hold: null, held: [], fail: null, injected: 0 };
  await page.setRequestInterception(true);
  page.on("request", (req) => {
    const route = new URL(req.url()).pathname;
    if (faults.fail && route === faults.fail.route) {
      faults.injected++;
      req.respond({ status: 500, contentType: "application/json",
                    body: JSON.stringify({ error: faults.fail.error }) });
    } else if (faults.hold && route === faults.hold) {
      faults.held.push(req);
    } else {
      req.continue();
    }
  });

  faults.hold = "/api/summary";
  faults.fail = { route: "/api/os", error: "the per-OS figures cannot be read (a test's fault)" };
  await page.goto(base, { waitUntil: "load" });
  await page.waitForFunction(() => document.getElementById("osState").textContent.startsWith("could not"));
  const early = await page.evaluate(() => ({
    summary: document.getElementById("summaryState").textContent,
    stamp: document.getElementById("stamp").textContent,
    figures: document.querySelectorAll("[data-figure]").length,
    os: document.getElementById("osState").textContent,
  }));
  same("while the summary loads, its card says so and shows no figure",
       [early.summary, early.figures], ["loading\u2026", 0]);
  check("the stamp shows no time before the figures came", !/\d/.test(early.stamp), early.stamp);
  same("a failed request shows the API's reason", early.os,
       "could not load: the per-OS figures cannot be read (a test's fault)");
  faults.hold = null;
  faults.fail = null;
  for (const req of faults.held.splice(0)) req.continue();

  // The figures, the health rows and the first page of the list are in.
  await page.waitForSelector('[data-figure="total"]');
  await page.waitForFunction(() => /\d/.test(document.getElementById("stamp").textContent));
  await page.waitForFunction(() => document.querySelectorAll("#health g[data-label]").length > 0 ||
                                   document.getElementById("healthState").textContent !== "");
  await page.waitForFunction(() => document.getElementById("listCount").textContent !== "");
  await page.waitForFunction(() => document.querySelectorAll("#groupBars g[data-label]").length > 0);
  await page.click("#refresh");
  await page.waitForFunction(() => document.querySelectorAll("#osBars g[data-label]").length > 0);

  const shown = await page.evaluate(() => {
    const figures = {};
    for (const e of document.querySelectorAll("[data-figure]")) figures[e.dataset.figure] = e.dataset.value;
    const bars = (id) => [...document.querySelectorAll("#" + id + " g[data-label]")]
      .map((g) => [g.dataset.label, Number(g.dataset.count)]);
    return {
      figures, stateBars: bars("stateBars").map((b) => b[1]), ageBars: bars("ageBars").map((b) => b[1]),
      health: bars("health"), groups: bars("groupBars"), os: bars("osBars"),
      groupLinks: [...document.querySelectorAll("#groupBars a")].map((a) => a.getAttribute("href")),
      healthNote: document.getElementById("healthNote").textContent,
      disconnectedRows: document.querySelectorAll("#disconnected tr").length,
      listTotal: document.getElementById("listCount").dataset.total,
      listRows: document.querySelectorAll("#listBody tr").length,
    };
  });

  const info = await getJson(base, "/api/info");
  const s = await getJson(base, "/api/summary?hours=" + info.defaultHours);
  const t = s.clients;
  const ex = s.dashboard;
  same("figures equal /api/summary", shown.figures, {
    total: String(t.total), connected: String(t.connected),
    disconnected: String(t.disconnected), upToDate: String(t.upToDate),
    inactive: ex ? String(ex.inactive) : "\u2014",
  });
  check("the seeded clients are all counted", t.total === CLIENTS,
        "total " + t.total + ", seeded " + CLIENTS);
  const protectedCount = ex ? ex.upToDate + ex.outdated
                            : t.upToDate + t.outdated72To186Hours + t.outdated186To360Hours +
                              t.outdated360HoursOrMore;
  same("state bars equal /api/summary", shown.stateBars,
       [t.connected, t.disconnected, protectedCount]);
  same("signature-age bars equal /api/summary", shown.ageBars,
       [t.upToDate, t.outdated72To186Hours, t.outdated186To360Hours, t.outdated360HoursOrMore]);
  same("disconnected list rows equal /api/summary's", shown.disconnectedRows,
       s.disconnectedClients.length);

  const h = await getJson(base, "/api/health?hours=" + info.defaultHours);
  const pct = (n) => Math.min(n, 100);
  same("health bars equal /api/health", shown.health, [
    ["managed clients", pct(h.managedClients.percent)],
    ["with new detections", pct(h.newDetections.percent)],
    ["affected in 24 h", pct(h.affectedLast24Hours.percent)],
    ["with any detection", pct(h.anyDetection.percent)],
    ["security protection", pct(h.securityProtection.percent)],
  ]);
  check("health note gives /api/health's machines",
        shown.healthNote.startsWith(h.machines + " machines known, " + h.outdatedProtectedClients +
                                    " protected client(s) out of date"), shown.healthNote);

  const groups = (await getJson(base, "/api/groups")).groups;
  same("group bars equal /api/groups", shown.groups,
       groups.map((g) => [g.name || "group " + g.id, g.clients]));
  same("each group bar links to its clients", shown.groupLinks, groups.map((g) => "#group=" + g.id));
  const systems = (await getJson(base, "/api/os")).systems.filter((o) => o.clients > 0)
    .sort((a, b) => b.clients - a.clients);
  same("OS bars equal /api/os", shown.os, systems.map((o) => [o.os, o.clients]));

  // The trend is drawn from the two snapshots the test kept.
  await page.waitForFunction(() => document.querySelectorAll("#trendChart polyline").length === 4);
  const trend = await page.evaluate(() => Object.fromEntries(
    [...document.querySelectorAll("#trendChart polyline")].map((l) => [l.dataset.series, l.dataset.values])));
  const kept = (await getJson(base, "/api/trends?range=day")).snapshots;
  same("the trend draws the kept snapshots", trend, Object.fromEntries(
    ["connected", "disconnected", "outdated", "inactive"].map((k) => [k, kept.map((s) => s[k]).join(",")])));
  check("two snapshots, the seeding between them shown", kept.length === 2 &&
        kept[0].total === 0 && kept[1].total === CLIENTS, JSON.stringify(kept));
  const cliHistory = JSON.parse(execFileSync(args.rosterctl, ["--root", root, "--json", "summary", "--history", "day"],
                                             { env: serverEnv(), encoding: "utf8" }));
  same("rosterctl summary --history shows the same", cliHistory.snapshots, kept);

  const all = await getJson(base, "/api/clients?limit=25");
  same("client list shows /api/clients' total and one page",
       [shown.listTotal, shown.listRows], [String(all.total), Math.min(25, all.total)]);

  // A group's bar opens the list of its clients.
  const second = groups.find((g) => g.clients > 0 && g.id !== 0) || groups[0];
  await page.click('#groupBars a[href="#group=' + second.id + '"]');
  await page.waitForFunction((n) => document.getElementById("listCount").dataset.total === String(n),
                             {}, second.clients);
  check("the group's bar filters the list", (await page.$eval("#group", (e) => e.value)) ===
        String(second.id));
  await page.evaluate(() => { document.getElementById("group").value = ""; });
  await page.select("#status", "");

  // Every other chart's bar opens the list of the clients it counts: one bar
  // of each (one that counts some, through a filter), and the health note's
  // out-of-date count.
  // The list's total is the bar's figure, and the URL keeps the filter.
  const barLinks = await page.evaluate(() => {
    const out = [];
    const take = (id, attr) => {
      const links = [...document.querySelectorAll("#" + id + " a")];
      const figure = (a) => Number((a.querySelector("[data-count]") || a).getAttribute(attr));
      const k = Math.max(0, links.findIndex((a) => figure(a) > 0 && a.getAttribute("href") !== "#"));
      if (links[k]) out.push({ id, k, href: links[k].getAttribute("href"), figure: figure(links[k]) });
    };
    take("stateBars", "data-count");
    take("ageBars", "data-count");
    take("osBars", "data-count");
    take("health", "data-clients");
    take("healthNote", "data-count");
    return out;
  });
  same("each chart has a bar that links", barLinks.map((b) => b.id),
       ["stateBars", "ageBars", "osBars", "health", "healthNote"]);
  for (const bar of barLinks) {
    await (await page.$$("#" + bar.id + " a"))[bar.k].click();
    // Drawn for the view that the link opened, not for one before it.
    await page.waitForFunction((href) => {
      const view = new URLSearchParams(location.hash.slice(1));
      return [...new URLSearchParams(href.slice(1)).entries()].every(([k, v]) => view.get(k) === v) &&
        document.getElementById("listCount").dataset.view === location.hash.slice(1);
    }, {}, bar.href);
    const after = await page.evaluate(() => ({
      total: Number(document.getElementById("listCount").dataset.total),
      hash: location.hash,
      filter: (document.getElementById("barFilterText") || { textContent: "" }).textContent,
    }));
    same("the list of " + bar.id + "'s bar " + bar.href + " counts its figure", after.total, bar.figure);
    const wanted = [...new URLSearchParams(bar.href.slice(1)).entries()];
    check("the URL keeps " + bar.href, wanted.every(([k, v]) =>
      new URLSearchParams(after.hash.slice(1)).get(k) === v), after.hash);
    check("the list says which bar it shows", bar.id === "stateBars" || after.filter !== "",
          bar.href + ": " + after.filter);
  }
  await page.click("#barFilter button");
  await page.waitForFunction(() => document.getElementById("listCount").dataset.view === "");
  same("clearing the bar's filter shows every client",
       await page.$eval("#listCount", (e) => Number(e.dataset.total)), all.total);

  // Search: typed as a person would; the list narrows to the matching names.
  await page.type("#q", QUERY);
  const found = await getJson(base, "/api/clients?limit=25&q=" + encodeURIComponent(QUERY));
  const expected = [...Array(CLIENTS).keys()].map((i) => "SEED-PC-" + i)
                     .filter((n) => n.toLowerCase().includes(QUERY));
  await page.waitForFunction((want) => document.getElementById("listCount").dataset.total === want,
                             {}, String(found.total));
  const rows = await page.$$eval("#listBody tr", (trs) =>
    trs.map((tr) => ({ guid: tr.dataset.guid, name: tr.firstChild.textContent })));
  check("search narrows the list", found.total > 0 && found.total < all.total,
        found.total + " of " + all.total);
  same("search finds exactly the seeded names holding \"" + QUERY + "\"",
       rows.map((r) => r.name).sort(), expected.sort());
  same("searched rows equal /api/clients?q=",
       rows.map((r) => r.guid).sort(), found.clients.map((c) => c.guid).sort());

  // The URL keeps the view: a reload shows the same search.
  check("the URL holds the search", (await page.evaluate(() => location.hash)).includes("q=" + QUERY),
        await page.evaluate(() => location.hash));
  await page.reload({ waitUntil: "load" });
  await page.waitForFunction((want) => document.getElementById("listCount").dataset.total === want,
                             {}, String(found.total));
  same("a reload keeps the search", await page.$eval("#q", (e) => e.value), QUERY);

  // A client's page shows what `rosterctl client show` shows.
  await page.click("#listBody tr");
  await page.waitForFunction(() => document.querySelectorAll("#recordFields dt").length > 5);
  const fields = await page.evaluate(() => {
    const out = {};
    const dts = document.querySelectorAll("#recordFields dt");
    for (const dt of dts) out[dt.textContent] = dt.nextElementSibling.textContent;
    return out;
  });
  const rosterctl = (...words) => execFileSync(args.rosterctl, ["--root", root, ...words],
                                               { env: serverEnv(), encoding: "utf8" });
  const cli = rosterctl("client", "show", fields.GUID);
  const cliField = (name) => (new RegExp("^" + name + " +(.*)$", "m").exec(cli) || [])[1];
  same("the client's page equals rosterctl client show",
       [fields["computer name"], fields["IP address"], fields.group.split(" ")[0], fields.policy,
        fields["operating system"]],
       [cliField("NAME"), cliField("IP"), cliField("GROUP"), cliField("POLICY"), cliField("OS")]);
  // One JSON form for both: the page's JSON is rosterctl's, the download its record form.
  const cliJson = JSON.parse(rosterctl("--json", "client", "show", fields.GUID));
  same("the client's JSON equals rosterctl --json client show",
       JSON.parse(await page.$eval("#recordJson", (e) => e.textContent)), cliJson);
  same("its state is decoded by name", fields.state, cliJson.status.names.join("") || "none");
  const download = await page.$eval("#recordDownload", (a) => a.href);
  same("the download is the record form of rosterctl --format record client show",
       await getJson(base, new URL(download).pathname),
       JSON.parse(rosterctl("--format", "record", "client", "show", fields.GUID)));

  // /metrics in the text exposition format, its figures those of the API.
  const metricsText = await (await fetch(new URL("/metrics", base))).text();
  const metrics = {};
  for (const line of metricsText.split("\n")) {
    if (!line || line.startsWith("#")) continue;
    const m = /^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{[^}]*\})? (\S+)$/.exec(line);
    if (!m) { check("metrics line parses", false, line); continue; }
    metrics[m[1] + (m[2] || "")] = Number(m[3]);
  }
  same("metrics give the summary's figures",
       [metrics.roster_clients, metrics.roster_clients_connected, metrics.roster_health_machines],
       [t.total, t.connected, h.machines]);
  check("metrics count the API's requests",
        Object.keys(metrics).some((k) => k.startsWith('roster_http_requests_total{method="GET",route="/api/summary"')),
        metricsText.split("\n").filter((l) => l.includes("requests_total")).join(" | "));

  // A failed refresh marks the figures shown as stale, never as current.
  faults.fail = { route: "/api/summary", error: "the database is busy (a test's fault)" };
  await page.click("#refresh");
  await page.waitForFunction(() => document.getElementById("summaryState").textContent.startsWith("could not"));
  const stale = await page.evaluate(() => ({
    card: document.getElementById("summaryCard").classList.contains("stale"),
    stamp: document.getElementById("stamp").textContent,
  }));
  check("a failed refresh marks the figures as stale", stale.card && /stale/.test(stale.stamp),
        JSON.stringify(stale));
  faults.fail = null;

  // 800 px wide: the list's main columns still show.
  await page.setViewport({ width: 800, height: 1000 });
  const narrow = await page.evaluate(() => [...document.querySelectorAll("#listHead th")]
    .filter((th) => th.offsetWidth > 0).map((th) => [th.textContent, th.getBoundingClientRect().right]));
  same("at 800 px the main columns show", narrow.map((c) => c[0]),
       ["name", "IP", "group", "state", "last connection"]);
  check("at 800 px they fit the width", narrow.every((c) => c[1] <= 800), JSON.stringify(narrow));
  await sleep(300);  // the charts are drawn again at the new width
  const narrowShot = path.join(args.out, "dashboard-800.png");
  await page.screenshot({ path: narrowShot, fullPage: true });
  check("screenshot saved to " + narrowShot, fs.statSync(narrowShot).size > 0);
  await page.setViewport({ width: 1400, height: 1000 });
  await sleep(300);

  const shot = path.join(args.out, "dashboard.png");
  fs.rmSync(path.join(args.out, "dashboard-failed.png"), { force: true });
  await page.screenshot({ path: shot, fullPage: true });
  check("screenshot saved to " + shot, fs.statSync(shot).size > 0);
  // The browser notes each failure this test answered; nothing else may fail.
  const injected = "Failed to load resource: the server responded with a status of 500";
  const own = pageErrors.filter((e) => e.startsWith(injected)).length;
  const others = pageErrors.filter((e) => !e.startsWith(injected));
  check("no script error in the page", others.length === 0 && own <= faults.injected,
        others.join(" | ") + " (" + own + " failures of " + faults.injected + " injected)");
}

// Every way out comes here. The first one decides, stops everything and
// exits; what follows it (the checks' own end once the browser is closed
// under them) is only noted.
let finishing = false;
async function finish(problem) {
  if (finishing) {
    if (problem) console.log("# after the end: " + String(problem).split("\n")[0]);
    return;
  }
  finishing = true;
  if (problem) {
    failed++;
    console.log("not ok - " + problem);
    // What the page showed when it went wrong, where it got that far.
    if (running.page && running.out) {
      const shot = path.join(running.out, "dashboard-failed.png");
      await Promise.race([running.page.screenshot({ path: shot, fullPage: true })
                            .then(() => console.log("# page as it was: " + shot), () => {}),
                          sleep(5000)]);
    }
  }
  clearTimeout(limit);
  await stopAll();
  console.log("dashboard: " + passed + " passed, " + failed + " failed");
  process.exit(failed ? 1 : 0);
}

const limit = setTimeout(() => finish("finished within " + GLOBAL_LIMIT_MS / 1000 + " s"),
                         GLOBAL_LIMIT_MS);
for (const sig of ["SIGINT", "SIGTERM", "SIGHUP"]) process.on(sig, () => finish("stopped by " + sig));

main().then(() => finish(), (e) => finish(e && e.stack ? e.stack : String(e)));
