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

const GLOBAL_LIMIT_MS = 60000;
const WAIT_MS = 20000;  // for one element or state of the page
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
  run("seed", "--clients", String(CLIENTS), "--groups", "3");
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
    const server = spawn(rosterctl, ["--root", root, "serve", "--listen", "127.0.0.1:0"], {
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
    defaultViewport: { width: 1280, height: 1000 },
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

  await page.goto(base, { waitUntil: "load" });
  // The figures, the health rows and the first page of the list are in.
  await page.waitForSelector('[data-figure="total"]');
  await page.waitForFunction(() => document.getElementById("stamp").textContent !== "figures of \u2014");
  await page.waitForFunction(() => document.querySelectorAll("#health > span").length > 0 ||
                                   document.getElementById("healthNote").textContent !== "");
  await page.waitForFunction(() => document.getElementById("listCount").textContent !== "");

  const shown = await page.evaluate(() => {
    const text = (sel) => [...document.querySelectorAll(sel)].map((e) => e.textContent);
    const figures = {};
    for (const e of document.querySelectorAll("[data-figure]")) figures[e.dataset.figure] = e.textContent;
    const bars = (id) => text("#" + id + " [data-count]").map(Number);
    const health = [];
    const cells = text("#health > span");
    for (let i = 0; i + 2 < cells.length; i += 3) health.push([cells[i], cells[i + 1], cells[i + 2]]);
    return {
      figures, stateBars: bars("stateBars"), ageBars: bars("ageBars"), health,
      healthNote: document.getElementById("healthNote").textContent,
      disconnectedRows: document.querySelectorAll("#disconnected tr").length,
      listCount: document.getElementById("listCount").textContent,
      listRows: document.querySelectorAll("#listBody tr").length,
    };
  });

  const s = await getJson(base, "/api/summary?hours=72");
  const t = s.summary;
  const ex = s.summaryEx;
  same("figures equal /api/summary", shown.figures, {
    total: String(t.dwTotalClients), connected: String(t.dwConnectedClients),
    disconnected: String(t.dwDisconnectedClients), upToDate: String(t.dwUpToDateClients),
    inactive: ex ? String(ex.dwDashboardD) : "\u2014",
  });
  check("the seeded clients are all counted", t.dwTotalClients === CLIENTS,
        "total " + t.dwTotalClients + ", seeded " + CLIENTS);
  const protectedCount = ex ? ex.dwUpToDateClients + ex.dwOutdatedClients
                            : t.dwUpToDateClients + t.dwOutdated72To186 + t.dwOutdated186To360 +
                              t.dwOutdated360Plus;
  same("state bars equal /api/summary", shown.stateBars,
       [t.dwConnectedClients, t.dwDisconnectedClients, protectedCount]);
  same("signature-age bars equal /api/summary", shown.ageBars,
       [t.dwUpToDateClients, t.dwOutdated72To186, t.dwOutdated186To360, t.dwOutdated360Plus]);
  same("disconnected list rows equal /api/summary's", shown.disconnectedRows, t.disconnected.length);

  const h = (await getJson(base, "/api/health?hours=72")).health;
  same("health rows equal /api/health", shown.health, [
    ["managed clients", h.bManagedPercent + " %", String(h.dwManagedClients)],
    ["with new detections", h.bReportPercent + " %", String(h.dwReportCount)],
    ["affected in 24 h", h.bAffectedPercent + " %", String(h.dwAffectedLast24Hours)],
    ["with any detection", h.bReportExPercent + " %", String(h.dwReportExCount)],
    ["security protection", h.bProtectionPercent + " %", String(h.dwProtectionCount)],
  ]);
  check("health note gives /api/health's machines",
        shown.healthNote.startsWith(h.dwTotalMachines + " machines known, " + h.wOutdatedClients +
                                    " protected client(s) out of date"), shown.healthNote);

  const all = await getJson(base, "/api/clients?limit=25");
  same("client list shows /api/clients' total and one page",
       [shown.listCount, shown.listRows], [all.total + " client(s)", Math.min(25, all.total)]);

  // Search: typed as a person would; the list narrows to the matching names.
  await page.type("#q", QUERY);
  const found = await getJson(base, "/api/clients?limit=25&q=" + encodeURIComponent(QUERY));
  const expected = [...Array(CLIENTS).keys()].map((i) => "SEED-PC-" + i)
                     .filter((n) => n.toLowerCase().includes(QUERY));
  await page.waitForFunction((want) => document.getElementById("listCount").textContent === want,
                             {}, found.total + " client(s)");
  const rows = await page.$$eval("#listBody tr", (trs) =>
    trs.map((tr) => ({ guid: tr.dataset.guid, name: tr.firstChild.textContent })));
  check("search narrows the list", found.total > 0 && found.total < all.total,
        found.total + " of " + all.total);
  same("search finds exactly the seeded names holding \"" + QUERY + "\"",
       rows.map((r) => r.name).sort(), expected.sort());
  same("searched rows equal /api/clients?q=",
       rows.map((r) => r.guid).sort(), found.clients.map((c) => c.szClientGUID).sort());

  const shot = path.join(args.out, "dashboard.png");
  fs.rmSync(path.join(args.out, "dashboard-failed.png"), { force: true });
  await page.screenshot({ path: shot, fullPage: true });
  check("screenshot saved to " + shot, fs.statSync(shot).size > 0);
  check("no script error in the page", pageErrors.length === 0, pageErrors.join(" | "));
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
