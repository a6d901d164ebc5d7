// Times the search page in headless Chromium: from a keystroke in the search box to the first
// answer's rows laid out in the page (the count line rewritten), one key at a time, for words typed letter
// by letter into an empty box. Prints the service's own time (took_ms) beside it.
//
//   node bench/page_bench.mjs URL [ROUNDS]
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const { chromium } = createRequire(path.join(root, "tests/page/package.json"))("playwright-core");
const url = process.argv[2];
const rounds = Number(process.argv[3] || 5);
const words = ["report", "invoice", "holiday", "xyz"];

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu"],
});
const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
await page.goto(url);
await page.waitForFunction(() => document.getElementById("hint").textContent.startsWith("Enter: open"),
                           null, { timeout: 120000 });
// The keystroke's time is taken when the key reaches the document, the answer's when the count line
// changes and the new rows are laid out, and the frame's at the next animation frame after it.
await page.evaluate(() => {
  window.__bench = { key: 0, answer: 0, frame: 0 };
  // The answer's arrival, to tell the service and the network from the page's own work.
  const plain = window.fetch;
  window.fetch = async (...args) => {
    const r = await plain(...args);
    if (String(args[0]).startsWith("/search")) window.__bench.arrived = performance.now();
    return r;
  };
  document.addEventListener("keydown", () => { window.__bench = { key: performance.now(), answer: 0, frame: 0 }; }, true);
  new MutationObserver(() => {
    const b = window.__bench;
    if (b.key && !b.answer) {
      void document.body.offsetHeight;
      b.answer = performance.now();
      requestAnimationFrame(() => (b.frame = performance.now()));
    }
  }).observe(document.getElementById("count"), { childList: true, characterData: true, subtree: true });
});

async function clear() {
  await page.fill("#q", "");
  await page.waitForFunction(() => /items in/.test(document.getElementById("count").textContent));
  await page.waitForTimeout(50);
}

const samples = [];
for (let r = 0; r < rounds; r++) {
  for (const word of words) {
    await clear();
    for (let i = 0; i < word.length; i++) {
      await page.$eval("#count", (c) => (c.textContent = ""));
      await page.evaluate(() => (window.__bench = { key: 0, answer: 0, frame: 0 }));
      await page.keyboard.press(word[i]);
      await page.waitForFunction(() => window.__bench.frame > 0, null, { timeout: 30000 });
      const b = await page.evaluate(() => window.__bench);
      const count = await page.$eval("#count", (c) => c.textContent);
      const took = Number(/in ([\d.]+) milliseconds/.exec(count)[1]);
      samples.push({ word, letters: i + 1, answer: b.answer - b.key, frame: b.frame - b.key, took,
                     arrived: b.arrived - b.key,
                     total: count.split(" ")[0] });
    }
  }
}
const entries = await page.$eval("#count", (c) => c.textContent.split(" of ")[1].split(" ")[0]);
await browser.close();

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return `median ${at(0.5).toFixed(1)} ms, p90 ${at(0.9).toFixed(1)} ms, max ${s.at(-1).toFixed(1)} ms`;
};
console.log(`index: ${entries} entries; ${rounds} rounds of ${words.join(", ")}, one key at a time`);
for (const [label, pick] of [["first letter", (s) => s.letters === 1], ["every keystroke", () => true]]) {
  const set = samples.filter(pick);
  console.log(`${label} (${set.length} keys): keystroke to rows ${stats(set.map((s) => s.answer))}; ` +
              `to the next frame ${stats(set.map((s) => s.frame))}; to the answer's arrival ` +
              `${stats(set.map((s) => s.arrived))}; service took_ms ${stats(set.map((s) => s.took))}`);
}
for (const word of words) {
  const row = samples.filter((s) => s.word === word && s.letters <= 3 || s.word === word && s.letters === word.length);
  console.log(`  ${word}: ` + row.filter((s, i, a) => a.findIndex((t) => t.letters === s.letters) === i)
    .map((s) => `${word.slice(0, s.letters)} ${s.total} hits ${s.answer.toFixed(1)} ms`).join(", "));
}
