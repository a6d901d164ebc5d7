// The search page in headless Chromium against a real `tarn serve` on a small indexed tree: in a
// browser, in the desktop program's web view (window.ipc) and with a script message handler.
// Usage: node page_test.mjs TARN_BINARY ARTEFACT_FOLDER
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { indexTree, makeTree, startService } from "./service.mjs";

const tarn = process.argv[2];
const artefacts = process.argv[3] || fs.mkdtempSync(path.join(os.tmpdir(), "tarn-page-shots-"));
const KEY_HINT = "Enter: open \u00a0 Ctrl/Cmd+Enter: show in folder";

let work, tree, home, service, browser;

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), "tarn-page-"));
  tree = path.join(work, "tree");
  makeTree(tree);
  home = path.join(work, "home");
  fs.mkdirSync(home);
  const env = { ...process.env, TARN_INDEX: path.join(work, "data/index.tarn"), HOME: home,
                XDG_DATA_HOME: path.join(home, ".local/share") };
  delete env.TARN_VERBOSE;
  indexTree(tarn, env, tree);
  service = await startService(tarn, env);
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu"],
  });
  fs.mkdirSync(artefacts, { recursive: true });
});

after(async () => {
  await browser?.close();
  await service?.stop();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// Waits, polling from outside the page, so that the page's own clock may be a fake one; a loaded
// machine may take its time.
async function until(what, check, ms = 15000) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    last = await check();
    if (last) return last;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}; last: ${JSON.stringify(last)}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// A page in a context of its own; `host` is "browser", "ipc" (the desktop program) or "webkit".
async function openPage(host = "browser", { query = "", platform, clock = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 }, locale: "en-US",
                                             timezoneId: "UTC" });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: service.url });
  const page = await context.newPage();
  await page.addInitScript(({ host, platform }) => {
    window.__sent = [];
    window.__wk = [];
    if (platform) Object.defineProperty(navigator, "platform", { get: () => platform });
    if (host === "ipc" || host === "webkit") window.ipc = { postMessage: (text) => window.__sent.push(text) };
    if (host === "webkit") {
      window.webkit = { messageHandlers: { tarn: { postMessage: (text) => window.__wk.push(text) } } };
    }
  }, { host, platform });
  const searches = [];
  page.on("request", (r) => {
    const u = new URL(r.url());
    if (u.pathname === "/search") searches.push(Object.fromEntries(u.searchParams));
  });
  // Opening and the terminal are recorded, not carried out: no program starts on the test machine.
  const posted = [];
  await page.route((u) => u.pathname === "/open" || u.pathname === "/act", async (route) => {
    const body = JSON.parse(route.request().postData() || "{}");
    const where = new URL(route.request().url()).pathname;
    posted.push({ where, ...body });
    if (where === "/act" && (body.action === "trash" || body.action === "quicklook")) return route.continue();
    return route.fulfill({ contentType: "application/json", body: '{"ok":true}' });
  });
  if (clock) await page.clock.install();
  await page.goto(service.url + (query ? "?q=" + encodeURIComponent(query) : ""));
  if (!clock) await until("the key hint", () => hint(page).then((h) => h === KEY_HINT));
  return { page, context, searches, posted, close: () => context.close() };
}

const text = (page, sel) => page.$eval(sel, (e) => e.textContent);
const hint = (page) => text(page, "#hint");
const names = (page) =>
  page.$$eval("#rows tr", (trs) => trs.map((tr) => tr.cells[0].textContent.replace(/^\S+ /, "")));
const rowCount = (page) => page.$$eval("#rows tr", (trs) => trs.length);
const picked = (page) => page.$$eval("#rows tr", (trs) => trs.findIndex((tr) => tr.classList.contains("sel")));
const sent = (page) => page.evaluate(() => window.__sent.map((t) => JSON.parse(t)));
const menuItems = (page) =>
  page.$$eval("#menu [data-a]", (els) => els.map((e) => [e.dataset.a, e.firstChild.nodeValue]));

// Runs what starts a search and waits for its answer on the page: every answer that is taken
// writes the count line, which is emptied first. No other search may be on its way then: its
// answer would be taken for this one's.
async function answered(page, start) {
  await page.$eval("#count", (c) => (c.textContent = ""));
  await start();
  await until("an answer", async () => (await text(page, "#count")) !== "");
}

const search = (page, words) => answered(page, () => page.fill("#q", words));

test("typing searches at every keystroke and shows the answer's rows, words marked", async () => {
  const { page, searches, close } = await openPage();
  try {
    assert.equal(await page.title(), "Tarn: Tarnwell");
    assert.equal(await page.evaluate(() => document.activeElement.id), "q");
    searches.length = 0;
    await page.keyboard.type("report");
    // The answers to "rep" and "repo" list the same rows: the marks tell the last one's.
    const marks = () => page.$$eval("#rows mark", (m) => m.map((e) => e.textContent).join());
    await until("the report rows", async () => (await marks()) === "report,report");
    assert.deepEqual(searches.map((s) => s.q), ["r", "re", "rep", "repo", "repor", "report"]);
    assert.deepEqual(searches.at(-1), { q: "report", limit: "200", offset: "0", sort: "", desc: "0", path: "0" });
    assert.deepEqual((await names(page)).sort(), ["report 2024.txt", "yearly report.md"]);
    assert.match(await text(page, "#count"), /^2 of [1-9][\d,]* items in \d+\.\d milliseconds$/);
    const row = await page.$$eval("#rows tr", (trs) => {
      const tr = trs.find((t) => t.cells[0].textContent.includes("2024"));
      return [...tr.cells].map((c) => [c.className, c.title, c.innerHTML]);
    });
    assert.deepEqual(row, [
      ["f", "report 2024.txt", "\u{1F4C4} <mark>report</mark> 2024.txt"],
      ["p", tree + "/docs/", tree + "/docs/"],
      ["n", "", "1.5 KB"],
      ["n", "", row[3][2]],
    ]);
    assert.match(row[3][2], /^3\/5\/24, 12:00\sPM$/);
    const sizes = async (q) => { await search(page, q); return page.$$eval("#rows tr", (t) => t.map((r) => r.cells[2].textContent)); };
    assert.deepEqual(await sizes("yearly"), ["1023 B"]);
    assert.deepEqual(await sizes("huge.img"), ["5.0 GB"]);
    await search(page, "sizes");
    assert.deepEqual(await page.$$eval("#rows tr", (t) => t.map((r) => [r.cells[0].className, r.cells[0].textContent, r.cells[2].textContent])),
                     [["d", "\u{1F4C1} sizes", ""]]);

    // First occurrence of each word only; a span overlapping an earlier one stays unmarked.
    for (const words of ["abc", "bca abc"]) {
      await search(page, words);
      assert.equal(await page.$eval("#rows tr td", (td) => td.innerHTML), "\u{1F4C4} <mark>abc</mark>abc bcd.txt");
    }
    await search(page, "cab bcd");
    assert.equal(await page.$eval("#rows tr td", (td) => td.innerHTML),
                 "\u{1F4C4} ab<mark>cab</mark>c <mark>bcd</mark>.txt");
    // A name whose lower-case form is longer is shown unmarked.
    await search(page, "stanbul");
    assert.equal(await page.$eval("#rows tr td", (td) => td.innerHTML), "\u{1F4C4} İstanbul notes.txt");

    // Regex: one regular-expression word, nothing marked; empty box: the plain empty query.
    await answered(page, () => page.check("#re"));
    await search(page, "^item 00[0-4]");
    assert.equal(searches.at(-1).q, 'regex:"^item 00[0-4]"');
    assert.equal(await rowCount(page), 5);
    assert.equal(await page.$$eval("#rows mark", (m) => m.length), 0);
    await answered(page, () => page.fill("#q", ""));
    assert.equal(searches.at(-1).q, "");
    await answered(page, () => page.uncheck("#re"));
    // Match path sends path=1 and finds the folder's words.
    await answered(page, () => page.check("#path"));
    await search(page, "docs deep");
    assert.equal(searches.at(-1).path, "1");
    assert.deepEqual((await names(page)).sort(), ["deep", "yearly report.md"]);
  } finally {
    await close();
  }
});

test("an answer that arrives after a newer one is dropped; errors keep the rows", async () => {
  const { page, close } = await openPage();
  try {
    let release;
    const held = new Promise((r) => (release = r));
    let heldDone;
    const heldAnswered = new Promise((r) => (heldDone = r));
    await page.route((u) => u.pathname === "/search" && u.searchParams.get("q") === "trash", async (route) => {
      const answer = await route.fetch();
      await held;
      await route.fulfill({ response: answer });
      heldDone();
    });
    await page.fill("#q", "trash");
    await page.fill("#q", "trash me 2");
    await until("the newer answer", async () => (await names(page)).join() === "trash me 2.txt");
    release();
    await heldAnswered;
    await page.waitForTimeout(100);
    assert.deepEqual(await names(page), ["trash me 2.txt"]);
    assert.match(await text(page, "#count"), /^1 of /);

    // A query that does not compile: its message, and the rows stay.
    await page.check("#re");
    await page.fill("#q", "(");
    await until("the regex error", async () => (await text(page, "#err")).startsWith("bad regular expression"));
    assert.deepEqual(await names(page), ["trash me 2.txt"]);
    await answered(page, () => page.uncheck("#re"));
    await search(page, "trash me 2");
    assert.equal(await text(page, "#err"), "");

    // A service that does not answer: the same, with its own message.
    await page.route((u) => u.pathname === "/search", (route) => route.abort());
    await page.fill("#q", "item");
    await until("the not-answering error", async () => (await text(page, "#err")) === "the tarn service is not answering");
    assert.deepEqual(await names(page), ["trash me 2.txt"]);
  } finally {
    await close();
  }
});

test("scrolling near the end asks for the next page and appends it", async () => {
  const { page, searches, close } = await openPage();
  try {
    await search(page, "item");
    assert.equal(await rowCount(page), 200);
    await page.$eval("#rows tr", (tr) => (tr.__kept = true));
    // Scrolling that leaves more than 600 px below asks nothing; less than 600 px asks once, and
    // while that page is on its way further scrolling asks nothing more.
    searches.length = 0;
    const leave = (px) => page.$eval("#wrap", (w, px) => (w.scrollTop = w.scrollHeight - w.clientHeight - px), px);
    await leave(650);
    await page.waitForTimeout(100);
    assert.equal(searches.length, 0);
    let release;
    const held = new Promise((r) => (release = r));
    await page.route((u) => u.pathname === "/search" && u.searchParams.get("offset") === "200", async (route) => {
      const answer = await route.fetch();
      await held;
      await route.fulfill({ response: answer });
    });
    await leave(550);
    await until("the second page asked", () => searches.length === 1);
    await leave(500);
    await leave(0);
    await page.waitForTimeout(100);
    assert.equal(searches.length, 1);
    release();
    await until("400 rows", async () => (await rowCount(page)) === 400);
    assert.deepEqual([searches[0].q, searches[0].offset], ["item", "200"]);
    await page.$eval("#wrap", (w) => (w.scrollTop = w.scrollHeight));
    await until("450 rows", async () => (await rowCount(page)) === 450);
    assert.equal(searches.at(-1).offset, "400");
    assert.equal(await page.$eval("#rows tr", (tr) => tr.__kept), true);
    assert.deepEqual(await page.$$eval("#rows tr", (t) => t.map((r) => Number(r.dataset.i))),
                     [...Array(450).keys()]);
    assert.equal(new Set(await names(page)).size, 450);
    // All held: no further request.
    const asked = searches.length;
    await page.$eval("#wrap", (w) => { w.scrollTop = 0; w.scrollTop = w.scrollHeight; });
    await page.waitForTimeout(100);
    assert.equal(searches.length, asked);
  } finally {
    await close();
  }
});

test("a column head sorts ascending, then descending, then not at all", async () => {
  const { page, searches, close } = await openPage();
  try {
    await search(page, "sz_");
    const indexOrder = await names(page);
    const heads = () => page.$$eval("th", (t) => t.map((h) => h.textContent));
    const steps = [
      ["1", "size", "0", ["sz_b.bin", "sz_c.bin", "sz_a.bin"], "Size \u25B2"],
      ["2", "size", "1", ["sz_a.bin", "sz_c.bin", "sz_b.bin"], "Size \u25BC"],
      ["3", "", "0", indexOrder, "Size"],
    ];
    for (const [, sort, desc, order, label] of steps) {
      await answered(page, () => page.click('th[data-s="size"]'));
      assert.deepEqual([searches.at(-1).sort, searches.at(-1).desc], [sort, desc]);
      assert.deepEqual(await names(page), order);
      assert.deepEqual(await heads(), ["Name", "Path", label, "Date modified"]);
    }
    // Another head starts ascending and takes the arrow from the old one. Each click's answer
    // is waited for: one still on its way would be taken for the next one's.
    await answered(page, () => page.click('th[data-s="size"]'));
    await answered(page, () => page.click('th[data-s="name"]'));
    assert.deepEqual(await heads(), ["Name \u25B2", "Path", "Size", "Date modified"]);
    assert.deepEqual([searches.at(-1).sort, searches.at(-1).desc], ["name", "0"]);
    assert.deepEqual(await names(page), ["sz_a.bin", "sz_b.bin", "sz_c.bin"]);
  } finally {
    await close();
  }
});

test("names that look like markup are shown as they are", async () => {
  const { page, close } = await openPage();
  try {
    await search(page, "<b>&");
    const cells = await page.$$eval("#rows tr td", (tds) => tds.map((td) => [td.textContent, td.title]));
    assert.deepEqual(cells[0], ['\u{1F4C4} <b>&"x', '<b>&"x']);
    assert.equal(await page.$eval("#rows td mark", (m) => m.textContent), "<b>&");
    assert.equal(await page.$$eval("#rows b", (b) => b.length), 0);
    await search(page, "title=");
    assert.deepEqual(await page.$$eval("#rows tr td", (tds) => [tds[0].title, tds[0].attributes.length]),
                     ["x\" title='y.txt", 2]);
  } finally {
    await close();
  }
});

test("keys: arrows pick, Enter opens, Ctrl+Enter reveals, typing returns to the box, Escape clears", async () => {
  const { page, posted, searches, close } = await openPage();
  try {
    await search(page, "report");
    const paths = await page.$$eval("#rows tr", (t) => t.map((r) => r.cells[1].title + r.cells[0].title));
    // Enter in the box with nothing picked opens the first hit.
    await page.keyboard.press("Enter");
    await until("the open", () => posted.length === 1);
    assert.deepEqual(posted.pop(), { where: "/open", path: paths[0], reveal: false });
    await page.keyboard.press("ArrowDown");
    assert.equal(await picked(page), 0);
    assert.notEqual(await page.evaluate(() => document.activeElement.id), "q");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    assert.equal(await picked(page), 1);
    await page.keyboard.press("ArrowUp");
    assert.equal(await picked(page), 0);
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Control+Enter");
    await until("the reveal", () => posted.length === 1);
    assert.deepEqual(posted.pop(), { where: "/open", path: paths[1], reveal: true });
    // Ctrl+C on a picked row in a browser copies its path as text.
    await page.keyboard.press("Control+c");
    assert.equal(await hint(page), "Copied: " + paths[1]);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), paths[1]);
    // A letter typed on the list goes to the box and searches.
    searches.length = 0;
    await answered(page, () => page.keyboard.press("s"));
    assert.equal(await page.evaluate(() => document.activeElement.id), "q");
    assert.equal(await page.$eval("#q", (q) => q.value), "reports");
    assert.equal(searches.length, 1);
    // Delete and Backspace in the box edit the text and send nothing.
    await page.keyboard.press("Backspace");
    assert.equal(await page.$eval("#q", (q) => q.value), "report");
    await answered(page, () => page.keyboard.press("Escape"));
    assert.equal(await page.$eval("#q", (q) => q.value), "");
    assert.equal(await page.evaluate(() => document.activeElement.id), "q");
    assert.equal(searches.at(-1).q, "");
    assert.equal(posted.length, 0);
    // Enter with no hits does nothing.
    await search(page, "no such name at all");
    assert.equal(await rowCount(page), 0);
    await page.keyboard.press("Enter");
    await page.waitForTimeout(50);
    assert.equal(posted.length, 0);
  } finally {
    await close();
  }
});

test("the right-click menu in a browser", async () => {
  const { page, posted, close } = await openPage();
  try {
    assert.deepEqual(await menuItems(page), [
      ["open", "Open"], ["reveal", "Open containing folder"], ["copypath", "Copy full path"],
      ["copyname", "Copy name"], ["terminal", "Open in Terminal"], ["trash", "Move to Trash"],
    ]);
    await search(page, "item");
    const name2 = (await names(page))[2];
    const row = await page.$("#rows tr:nth-child(3)");
    const b = await row.boundingBox();
    const box = { x: Math.round(b.x), y: Math.round(b.y) };
    await page.mouse.click(box.x + 30, box.y + 5, { button: "right" });
    assert.equal(await picked(page), 2);
    const at = await page.$eval("#menu", (m) => [m.hidden, m.style.left, m.style.top]);
    assert.deepEqual(at, [false, `${box.x + 30}px`, `${box.y + 5}px`]);
    // Right-clicking the menu keeps it.
    await page.click("#menu .sep", { button: "right" });
    assert.equal(await page.$eval("#menu", (m) => m.hidden), false);
    await page.click('#menu [data-a="copyname"]');
    assert.equal(await page.$eval("#menu", (m) => m.hidden), true);
    assert.equal(await hint(page), "Copied: " + name2);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), name2);

    // Near the bottom-right corner the menu moves to end 4 px inside the window, and stays open
    // while the half-hidden row it was opened on scrolls into view.
    const last = await page.evaluate(() => {
      const w = document.getElementById("wrap").getBoundingClientRect();
      return [Math.floor(document.getElementById("rows").getBoundingClientRect().right) - 2, Math.floor(w.bottom) - 4];
    });
    await page.mouse.click(last[0], last[1], { button: "right" });
    const r = await page.$eval("#menu", (m) => { const b = m.getBoundingClientRect(); return [b.right, b.bottom]; });
    assert.ok(Math.abs(r[0] - 996) <= 1 && Math.abs(r[1] - 696) <= 1, `menu ends at ${r}`);
    await page.screenshot({ path: path.join(artefacts, "page-light-menu.png") });
    // Escape only hides the menu.
    await page.keyboard.press("Escape");
    assert.equal(await page.$eval("#menu", (m) => m.hidden), true);
    assert.equal(await page.$eval("#q", (q) => q.value), "item");
    // Scrolling and resizing hide it too.
    await page.mouse.click(box.x + 30, box.y + 5, { button: "right" });
    await page.$eval("#wrap", (w) => (w.scrollTop = 40));
    await until("the menu hidden by scrolling", () => page.$eval("#menu", (m) => m.hidden));
    await page.$eval("#wrap", (w) => (w.scrollTop = 0));
    await page.mouse.click(box.x + 30, box.y + 5, { button: "right" });
    await page.setViewportSize({ width: 990, height: 700 });
    await until("the menu hidden by resizing", () => page.$eval("#menu", (m) => m.hidden));

    const item = async (action) => {
      await page.mouse.click(box.x + 30, box.y + 5, { button: "right" });
      await page.click(`#menu [data-a="${action}"]`);
    };
    const path2 = tree + "/many/" + name2;
    await item("copypath");
    assert.equal(await hint(page), "Copied: " + path2);
    await item("open");
    await item("reveal");
    await item("terminal");
    await until("three requests", () => posted.length === 3);
    assert.deepEqual(posted, [
      { where: "/open", path: path2, reveal: false },
      { where: "/open", path: path2, reveal: true },
      { where: "/act", path: path2, action: "terminal" },
    ]);
    // A double click opens; with Ctrl it reveals.
    posted.length = 0;
    await page.dblclick("#rows tr:nth-child(2)");
    await page.dblclick("#rows tr:nth-child(2)", { modifiers: ["Control"] });
    await until("two opens", () => posted.length === 2);
    assert.deepEqual(posted.map((p) => p.reveal), [false, true]);
  } finally {
    await close();
  }
});

test("the trash: the row goes, the next is picked, and a refusal keeps it", async () => {
  const { page, posted, close } = await openPage();
  try {
    await search(page, "trash me");
    const before = await names(page);
    assert.equal(before.length, 3);
    await page.click("#rows tr:nth-child(2)");
    const gone = before[1];
    await page.keyboard.press("Delete");
    await until("the row removed", async () => (await rowCount(page)) === 2);
    assert.equal(await hint(page), "Moved to the Trash: " + gone);
    assert.deepEqual(await names(page), [before[0], before[2]]);
    assert.equal(await picked(page), 1);
    assert.deepEqual(await page.$$eval("#rows tr", (t) => t.map((r) => r.dataset.i)), ["0", "1"]);
    assert.equal(fs.existsSync(path.join(tree, "bin", gone)), false);
    assert.deepEqual(posted.at(-1), { where: "/act", path: path.join(tree, "bin", gone), action: "trash" });
    // The last row: the one before it is picked.
    await page.keyboard.press("Backspace");
    await until("the last row removed", async () => (await rowCount(page)) === 1);
    assert.equal(await picked(page), 0);
    assert.equal(fs.existsSync(path.join(tree, "bin", before[2])), false);

    // The service refuses: the error line names the file and the row stays.
    await page.route((u) => u.pathname === "/act", (route) =>
      route.fulfill({ status: 404, contentType: "application/json", body: '{"ok":false}' }));
    await page.click("#rows tr", { button: "right" });
    await page.click('#menu [data-a="trash"]');
    await until("the refusal", async () => (await text(page, "#err")) === "Could not do that with " + before[0]);
    assert.equal(await rowCount(page), 1);
    // An action's hint clears the error line.
    await page.keyboard.press("Control+c");
    assert.equal(await text(page, "#err"), "");
  } finally {
    await close();
  }
});

test("the desktop program's web view: messages to it, the trash to the service", async () => {
  const { page, posted, close } = await openPage("ipc", { platform: "Win32" });
  try {
    assert.deepEqual(await menuItems(page), [
      ["open", "Open"], ["reveal", "Open containing folder"], ["copyfile", "Copy"], ["cutfile", "Cut"],
      ["copypath", "Copy full path"], ["copyname", "Copy name"], ["properties", "Properties"],
      ["terminal", "Open in Terminal"], ["trash", "Move to Recycle Bin"],
    ]);
    await search(page, "desk bin");
    const rows = await page.$$eval("#rows tr", (t) => t.map((r) => [r.cells[0].title, r.cells[1].title + r.cells[0].title]));
    const [name0, path0] = rows[0];
    const path1 = rows[1][1];
    await page.keyboard.press("Enter");
    await page.keyboard.press("Control+Enter");
    assert.deepEqual(await sent(page), [{ op: "open", path: path0 }, { op: "reveal", path: path0 }]);
    await page.evaluate(() => (window.__sent.length = 0));

    // A press on a row arms; a drag is posted once the pointer has moved 5 px (x plus y).
    const box = await (await page.$("#rows tr:nth-child(2)")).boundingBox();
    const x = box.x + 40, y = box.y + 6;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 2, y + 2);
    assert.deepEqual(await sent(page), [{ op: "arm", path: path1 }]);
    await page.mouse.move(x + 3, y + 2);
    await page.mouse.move(x + 30, y + 2);
    await page.mouse.up();
    assert.deepEqual(await sent(page), [{ op: "arm", path: path1 }, { op: "drag", path: path1 }]);
    assert.equal(await picked(page), 1);
    assert.equal(await page.evaluate(() => window.getSelection().toString()), "");
    // Released first: moving afterwards posts nothing.
    await page.evaluate(() => (window.__sent.length = 0));
    await page.mouse.down();
    await page.mouse.up();
    await page.mouse.move(x + 60, y + 20);
    assert.deepEqual((await sent(page)).map((m) => m.op), ["arm"]);
    await page.evaluate(() => (window.__sent.length = 0));

    await page.keyboard.press("Control+c");
    assert.equal(await hint(page), `Copied: ${rows[1][0]}. In a folder, Ctrl+V pastes a copy`);
    await page.keyboard.press("Control+x");
    assert.equal(await hint(page), `Cut: ${rows[1][0]}. In a folder, Ctrl+V moves it there`);
    for (const action of ["copyfile", "cutfile", "terminal", "properties", "open", "reveal"]) {
      await page.click("#rows tr:nth-child(1)", { button: "right" });
      await page.click(`#menu [data-a="${action}"]`);
    }
    assert.deepEqual((await sent(page)).filter((m) => m.op !== "arm"), [
      { op: "copy", path: path1 }, { op: "cut", path: path1 },
      { op: "copy", path: path0 }, { op: "cut", path: path0 }, { op: "terminal", path: path0 },
      { op: "properties", path: path0 }, { op: "open", path: path0 }, { op: "reveal", path: path0 },
    ]);
    assert.equal(posted.length, 0);
    // Every message is JSON text.
    assert.ok(await page.evaluate(() => window.__sent.every((t) => typeof t === "string")));

    await page.click("#rows tr:nth-child(1)", { button: "right" });
    await page.click('#menu [data-a="trash"]');
    await until("the row removed", async () => (await rowCount(page)) === 1);
    assert.equal(await hint(page), "Moved to the Recycle Bin: " + name0);
    assert.deepEqual(posted, [{ where: "/act", path: path0, action: "trash" }]);
    assert.equal(fs.existsSync(path0), false);
  } finally {
    await close();
  }
});

test("the desktop program on Linux keeps the trash's own name", async () => {
  const { page, close } = await openPage("ipc", { platform: "Linux x86_64" });
  try {
    assert.deepEqual((await menuItems(page)).slice(-3), [
      ["properties", "Properties"], ["terminal", "Open in Terminal"], ["trash", "Move to Trash"],
    ]);
    // Answered here, so that the file stays for the other tests.
    const posted = [];
    await page.route((u) => u.pathname === "/act", (route) => {
      posted.push(JSON.parse(route.request().postData()));
      return route.fulfill({ contentType: "application/json", body: '{"ok":true}' });
    });
    await search(page, "yearly");
    await page.click("#rows tr");
    await page.keyboard.press("Delete");
    await until("the row removed", async () => (await rowCount(page)) === 0);
    assert.equal(await hint(page), "Moved to the Trash: yearly report.md");
    assert.deepEqual(posted, [{ path: tree + "/docs/deep/yearly report.md", action: "trash" }]);
  } finally {
    await close();
  }
});

test("a script message handler is a host without the desktop program's extras", async () => {
  const { page, posted, close } = await openPage("webkit", { platform: "MacIntel" });
  try {
    assert.deepEqual((await menuItems(page)).map(([a]) => a), [
      "open", "reveal", "copyfile", "cutfile", "copypath", "copyname", "quicklook", "terminal", "trash",
    ]);
    assert.equal((await menuItems(page)).at(-1)[1], "Move to Trash");
    await search(page, "yearly");
    const p = tree + "/docs/deep/yearly report.md";
    const box = await (await page.$("#rows tr")).boundingBox();
    await page.mouse.move(box.x + 40, box.y + 6);
    await page.mouse.down();
    await page.mouse.move(box.x + 80, box.y + 6);
    await page.mouse.up();
    await page.keyboard.press("Enter");
    await page.click("#rows tr", { button: "right" });
    await page.click('#menu [data-a="copyfile"]');
    await page.click("#rows tr", { button: "right" });
    await page.click('#menu [data-a="quicklook"]');
    await until("the quick look refused", async () => (await text(page, "#err")) === "Could not do that with yearly report.md");
    assert.deepEqual(await page.evaluate(() => window.__wk.map((t) => JSON.parse(t))),
                     [{ op: "arm", path: p }, { op: "copy", path: p }]);
    assert.deepEqual(await sent(page), []);
    assert.deepEqual(posted, [{ where: "/open", path: p, reveal: false }, { where: "/act", path: p, action: "quicklook" }]);
  } finally {
    await close();
  }
});

test("?q= in the address fills the box and searches", async () => {
  const { page, close } = await openPage("browser", { query: "report 2024" });
  try {
    assert.equal(await page.$eval("#q", (q) => q.value), "report 2024");
    await until("the rows", async () => (await names(page)).join() === "report 2024.txt");
    await page.click("#rows tr");
    await page.screenshot({ path: path.join(artefacts, "page-light.png") });
    await page.emulateMedia({ colorScheme: "dark" });
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgb(23, 24, 27)");
    await page.screenshot({ path: path.join(artefacts, "page-dark.png") });
    await page.click("#rows tr", { button: "right" });
    await page.screenshot({ path: path.join(artefacts, "page-dark-menu.png") });
  } finally {
    await close();
  }
});

test("the first read: status every second with its hints, then every 2 s for a new disk", async () => {
  // The status answers are scripted before the page loads; the page runs on a fake clock.
  const scripted = [{ entries: 0, indexing: true }, { entries: 0, indexing: true }, { entries: 3, indexing: true }];
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  const page = await context.newPage();
  let calls = 0;
  await page.route((u) => u.pathname === "/status", async (route) => {
    calls++;
    const next = scripted.shift();
    if (next) return route.fulfill({ contentType: "application/json", body: JSON.stringify(next) });
    return route.continue();
  });
  const searches = [];
  page.on("request", (r) => {
    const u = new URL(r.url());
    if (u.pathname === "/search") searches.push(u.searchParams.get("q"));
  });
  const stage = async (n, what, check) => {
    await until(`status call ${n}`, () => calls === n);
    await until(what, check);
  };
  try {
    await page.clock.install();
    await page.goto(service.url + "?q=item 001");
    await stage(1, "Loading...", async () => (await hint(page)) === "Loading...");
    await page.clock.runFor(1000);
    await stage(2, "Loading...", async () => (await hint(page)) === "Loading...");
    assert.equal(searches.length, 0);
    await page.clock.runFor(1000);
    await stage(3, "the reading hint", async () => (await hint(page)) === "Still reading some disks; results so far");
    assert.deepEqual(await names(page), ["item 001.log"]);
    assert.match(await text(page, "#count"), /^1 of 3 items in /);
    assert.equal(searches.length, 1);
    // The real answer: more entries, so a search, then the loop ends with the key hint and one more.
    await page.clock.runFor(1000);
    await stage(4, "the key hint", async () => (await hint(page)) === KEY_HINT);
    await until("the searches after the loop", () => searches.length === 3);
    await until("the real count", async () => /^1 of [1-9]\d+ items in /.test(await text(page, "#count")));

    // The 2,000 ms poll: a disk being read shows its hint; when it is done the page searches again.
    scripted.push({ entries: 0, indexing: true }, { entries: 0, indexing: true }, { entries: 9, indexing: false });
    await page.clock.runFor(2000);
    await stage(5, "the plugged-in hint", async () => (await hint(page)) === "Reading a disk that was plugged in; the rest is searchable");
    await page.clock.runFor(2000);
    await until("status call 6", () => calls === 6);
    await page.waitForTimeout(100);
    assert.equal(searches.length, 3);
    await page.clock.runFor(2000);
    await stage(7, "the key hint again", async () => (await hint(page)) === KEY_HINT);
    await until("the search after the disk", () => searches.length === 4);
    await until("the count with the new entries", async () => /^1 of 9 items in /.test(await text(page, "#count")));
    // A failing status only skips a tick.
    await page.route((u) => u.pathname === "/status", (route) => route.abort());
    await page.clock.runFor(2000);
    await page.waitForTimeout(100);
    assert.equal(await hint(page), KEY_HINT);
  } finally {
    await context.close();
  }
});

// The look-alike pair: a name that is not UTF-8 (bytes FF FE) and a real name holding the two
// U+FFFD that the first is shown as. Both hits read the same; the sizes tell them apart.
const alike = () => path.join(tree, "alike");
const rawAlike = () => Buffer.concat([Buffer.from(alike() + "/bad"), Buffer.from([0xff, 0xfe]), Buffer.from(".txt")]);
const shownAlike = () => alike() + "/bad\uFFFD\uFFFD.txt";
const trashed = (name) => fs.existsSync(Buffer.concat([Buffer.from(path.join(home, ".local/share/Trash/files") + "/"), name]));

test("a name that is not UTF-8: every action names its exact bytes, and the trash takes the right one", async () => {
  const { page, posted, close } = await openPage("ipc");
  try {
    await search(page, "bad");
    const rows = () => page.$$eval("#rows tr", (t) => t.map((r) => [r.cells[0].title, r.cells[2].textContent]));
    assert.deepEqual((await rows()).map(([n]) => n), ["bad\uFFFD\uFFFD.txt", "bad\uFFFD\uFFFD.txt"]);
    const at = async (size) => (await rows()).findIndex(([, s]) => s === size);
    const encoded = [...rawAlike()].map((b) => /[A-Za-z0-9._~\/-]/.test(String.fromCharCode(b))
      ? String.fromCharCode(b) : "%" + b.toString(16).toUpperCase().padStart(2, "0")).join("");
    assert.ok(encoded.endsWith("/alike/bad%FF%FE.txt"));
    const exact = { path: shownAlike(), path_bytes: encoded };

    // Every message to the desktop program carries the exact form beside the path shown.
    const raw = await at("17 B");
    await page.click(`#rows tr:nth-child(${raw + 1})`);
    await page.keyboard.press("Enter");
    await page.keyboard.press("Control+Enter");
    await page.keyboard.press("Control+c");
    await page.keyboard.press("Control+x");
    for (const action of ["terminal", "properties"]) {
      await page.click(`#rows tr:nth-child(${raw + 1})`, { button: "right" });
      await page.click(`#menu [data-a="${action}"]`);
    }
    assert.deepEqual((await sent(page)).filter((m) => m.op !== "arm"), [
      { op: "open", ...exact }, { op: "reveal", ...exact }, { op: "copy", ...exact }, { op: "cut", ...exact },
      { op: "terminal", ...exact }, { op: "properties", ...exact },
    ]);
    assert.deepEqual((await sent(page)).find((m) => m.op === "arm"), { op: "arm", ...exact });

    // The trash, through the real trash program: the 17-byte file, then the 21-byte one.
    await page.click(`#rows tr:nth-child(${raw + 1})`);
    await page.keyboard.press("Delete");
    await until("the first row removed", async () => (await rowCount(page)) === 1);
    assert.equal(await text(page, "#err"), "");
    assert.equal(fs.existsSync(rawAlike()), false);
    assert.equal(fs.statSync(shownAlike()).size, 21);
    assert.ok(trashed(Buffer.from([0x62, 0x61, 0x64, 0xff, 0xfe, 0x2e, 0x74, 0x78, 0x74])));
    assert.deepEqual((await rows())[0][1], "21 B");
    await page.keyboard.press("Delete");
    await until("the second row removed", async () => (await rowCount(page)) === 0);
    assert.equal(fs.existsSync(shownAlike()), false);
    assert.ok(trashed(Buffer.from("bad\uFFFD\uFFFD.txt")));
    assert.deepEqual(posted, [{ where: "/act", ...exact, action: "trash" },
                              { where: "/act", path: shownAlike(), action: "trash" }]);
  } finally {
    await close();
  }
});

test("a page of another site that frames the page gets nothing shown", async () => {
  const framing = http.createServer((req, res) => {
    res.setHeader("Content-Type", "text/html");
    res.end(`<!doctype html><iframe id="f" src="${service.url}?q=framed" onload="window.__framed = true"></iframe>`);
  });
  await new Promise((done) => framing.listen(0, "127.0.0.1", done));
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    const asked = [];
    page.on("request", (r) => asked.push(new URL(r.url()).pathname));
    await page.goto(`http://127.0.0.1:${framing.address().port}/`);
    await page.waitForFunction(() => window.__framed === true);
    const frame = page.frames().find((f) => f !== page.mainFrame());
    assert.equal(await frame.evaluate(() => document.getElementById("q")), null);
    assert.deepEqual(asked.filter((p) => p === "/search" || p === "/status"), []);
  } finally {
    await context.close();
    framing.close();
  }
});

test("a held key acts once: Delete and Backspace trash one file, Enter and Ctrl+Enter open once", async () => {
  const { page, posted, close } = await openPage();
  try {
    await search(page, "held txt");
    const before = await names(page);
    assert.equal(before.length, 5);
    // Each auto-repeat comes after the answer to the one before, as a held key's do.
    const hold = async (key, done) => {
      await page.keyboard.down(key);
      await done();
      await page.keyboard.down(key);
      await page.keyboard.down(key);
      await page.keyboard.up(key);
      await page.waitForTimeout(100);
    };
    for (const [key, left] of [["Delete", 4], ["Backspace", 3]]) {
      await page.click("#rows tr:nth-child(1)");
      await hold(key, () => until("the row removed", async () => (await rowCount(page)) === left));
      assert.equal(await rowCount(page), left, key);
      assert.equal(fs.readdirSync(path.join(tree, "held")).length, left, key);
    }
    assert.equal(posted.length, 2);
    posted.length = 0;
    await hold("Enter", () => until("the open", () => posted.length === 1));
    await page.keyboard.down("Control");
    await hold("Enter", () => until("the reveal", () => posted.length === 2));
    await page.keyboard.up("Control");
    assert.deepEqual(posted.map((p) => [p.where, p.reveal]), [["/open", false], ["/open", true]]);
  } finally {
    await close();
  }
});

test("Enter typed before the answer to newer text waits for it and opens its hit", async () => {
  const { page, posted, close } = await openPage();
  try {
    await search(page, "pick txt");
    const listed = await names(page);
    assert.equal(listed.length, 2);
    // The newer text names the hit that is not first in the list shown.
    const newer = listed[1].replace(".txt", "");
    for (const [keys, words, want] of [
      ["Enter", newer, [{ where: "/open", path: path.join(tree, "pick", listed[1]), reveal: false }]],
      ["Control+Enter", newer, [{ where: "/open", path: path.join(tree, "pick", listed[1]), reveal: true }]],
      ["Enter", "pick nothing", []],
    ]) {
      await search(page, "pick txt");
      posted.length = 0;
      let release;
      const held = new Promise((r) => (release = r));
      const newerText = (u) => u.pathname === "/search" && u.searchParams.get("q") === words;
      await page.route(newerText, async (route) => {
        const answer = await route.fetch();
        await held;
        await route.fulfill({ response: answer });
      });
      await page.$eval("#count", (c) => (c.textContent = ""));
      await page.fill("#q", words);
      await page.keyboard.press(keys);
      await page.waitForTimeout(50);
      assert.deepEqual(posted, [], "nothing opens before the answer");
      release();
      await until("the newer answer", async () => (await text(page, "#count")) !== "");
      if (want.length) await until("the open", () => posted.length === want.length);
      else await page.waitForTimeout(100);
      assert.deepEqual(posted, want, `${keys} ${words}`);
      await page.unroute(newerText);
    }
  } finally {
    await close();
  }
});

test("the picked row is scrolled into view below the column heads", async () => {
  const { page, close } = await openPage();
  try {
    await search(page, "item");
    // The picked row lies whole between the bottom of the heads and the bottom of the view.
    const inView = async (what) => {
      const at = await page.evaluate(() => {
        const row = document.querySelector("#rows tr.sel").getBoundingClientRect();
        const wrap = document.getElementById("wrap");
        const bottom = wrap.getBoundingClientRect().top + wrap.clientTop + wrap.clientHeight;
        // The heads' cells are what stays at the top.
        return { row: [row.top, row.bottom], view: [document.querySelector("th").getBoundingClientRect().bottom, bottom] };
      });
      assert.ok(at.row[0] >= at.view[0] - 0.5 && at.row[1] <= at.view[1] + 0.5, `${what}: ${JSON.stringify(at)}`);
    };
    const scrollTo = (y) => page.$eval("#wrap", (w, y) => (w.scrollTop = y), y);
    await scrollTo(2000);
    await page.keyboard.press("ArrowDown");
    assert.equal(await picked(page), 0);
    await inView("row 0 from below");
    // Down past the end of the view, then Up from a row above it.
    for (let k = 0; k < 40; k++) await page.keyboard.press("ArrowDown");
    await inView("row 40 from above");
    await scrollTo(2000);
    await page.keyboard.press("ArrowUp");
    assert.equal(await picked(page), 39);
    await inView("row 39 from below");
  } finally {
    await close();
  }
});

test("bidirectional controls and invisible characters show in names and paths; actions keep them", async () => {
  const { page, posted, close } = await openPage();
  try {
    const cells = () => page.$$eval("#rows tr", (t) => t.map((r) => [r.cells[0].textContent, r.cells[0].title,
                                                                      r.cells[1].textContent, r.cells[1].title]));
    const dir = path.join(tree, "disguise");
    await search(page, "evil");
    assert.deepEqual(await cells(), [["\u{1F4C4} evil\u27E8U+202E\u27E9txt.exe", "evil\u27E8U+202E\u27E9txt.exe",
                                      dir + "/", dir + "/"]]);
    assert.equal(await page.$eval("#rows mark", (m) => m.textContent), "evil");
    await search(page, "inner");
    const folder = dir + "/rtl\u27E8U+202E\u27E9dir/";
    assert.deepEqual(await cells(), [["\u{1F4C4} inner.txt", "inner.txt", folder, folder]]);
    await search(page, "width");
    assert.deepEqual((await cells())[0].slice(0, 2), ["\u{1F4C4} zero\u27E8U+200B\u27E9width\u27E8U+2066\u27E9.txt",
                                                      "zero\u27E8U+200B\u27E9width\u27E8U+2066\u27E9.txt"]);
    // What is copied and acted on is the path itself.
    await search(page, "evil");
    await page.click("#rows tr", { button: "right" });
    await page.click('#menu [data-a="copypath"]');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), dir + "/evil\u202Etxt.exe");
    assert.equal(await hint(page), "Copied: " + dir + "/evil\u27E8U+202E\u27E9txt.exe");
    await page.keyboard.press("Enter");
    await until("the open", () => posted.length === 1);
    assert.deepEqual(posted, [{ where: "/open", path: dir + "/evil\u202Etxt.exe", reveal: false }]);
  } finally {
    await close();
  }
});

test("without /status the count line gives the hits alone, and the page asks for no icon", async () => {
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    // The browser's own request for an icon is seen only by the network domain.
    const asked = [];
    const cdp = await context.newCDPSession(page);
    await cdp.send("Network.enable");
    cdp.on("Network.requestWillBeSent", (e) => asked.push(e.request.url.startsWith("data:") ? "data:" : new URL(e.request.url).pathname));
    await page.route((u) => u.pathname === "/status", (route) => route.abort());
    await page.goto(service.url + "?q=report");
    await until("the rows", async () => (await rowCount(page)) === 2);
    assert.match(await text(page, "#count"), /^2 items in \d+\.\d milliseconds$/);
    await until("the key hint", async () => (await hint(page)) === KEY_HINT);
    assert.ok(asked.includes("/status"));
    assert.equal(asked.filter((p) => p === "/favicon.ico").length, 0, asked.join());
  } finally {
    await context.close();
  }
});
