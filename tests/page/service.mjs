// Test helpers around a real `tarn serve`: a small tree indexed by `tarn index`, the service
// started on a port of the system's choosing, and stopped again.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";

export function indexTree(tarn, env, tree) {
  const r = spawnSync(tarn, ["index", tree], { env, encoding: "utf8" });
  if (r.status !== 0) throw new Error(`tarn index exited ${r.status}: ${r.stderr}`);
}

// Starts `tarn serve -p 0` and answers with its page address once the service has announced
// itself on its first line of standard output.
export function startService(tarn, env) {
  const child = spawn(tarn, ["serve", "-p", "0"], { env, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error("tarn serve did not announce itself: " + stderr)), 60000);
    child.on("exit", (code) => reject(new Error(`tarn serve exited ${code}: ${stderr}`)));
    lines.once("line", (line) => {
      clearTimeout(timer);
      const info = JSON.parse(line);
      resolve({
        url: info.url,
        stderr: () => stderr,
        async stop() {
          if (child.exitCode !== null) return;
          const exited = new Promise((done) => child.once("exit", done));
          await fetch(info.url + "quit", { method: "POST" }).catch(() => {});
          const t = setTimeout(() => child.kill("SIGKILL"), 10000);
          await exited;
          clearTimeout(t);
        },
      });
    });
  });
}

// The tree the page tests search: a few hundred hits for paging, names to mark, sizes to show,
// names that would be markup if they were not escaped, names that disguise themselves or are not
// UTF-8, and files to send to the trash.
export function makeTree(root) {
  const put = (rel, bytes = 0) => {
    const p = path.join(root, rel);
    fs.mkdirSync(path.dirname(p), { recursive: true });
    fs.writeFileSync(p, Buffer.alloc(bytes, 0x61));
  };
  for (let i = 0; i < 450; i++) put(`many/item ${String(i).padStart(3, "0")}.log`);
  put("docs/report 2024.txt", 1536);
  put("docs/deep/yearly report.md", 1023);
  put("sizes/sz_a.bin", 3);
  put("sizes/sz_b.bin", 1);
  put("sizes/sz_c.bin", 2);
  put('odd/<b>&"x');
  put("odd/x\" title='y.txt");
  put("odd/İstanbul notes.txt");
  put("mark/abcabc bcd.txt");
  for (const n of ["1", "2", "3"]) put(`bin/trash me ${n}.txt`);
  for (const n of ["1", "2"]) put(`bin/desk bin ${n}.txt`);
  for (let n = 1; n <= 5; n++) put(`held/held ${n}.txt`);
  put("pick/pick alpha.txt");
  put("pick/pick beta.txt");
  // Names that disguise themselves: a right-to-left override in a name and in a folder, and
  // invisible format characters.
  put("disguise/evil\u202Etxt.exe");
  put("disguise/rtl\u202Edir/inner.txt");
  put("disguise/zero\u200Bwidth\u2066.txt");
  // A look-alike pair: a name that is not UTF-8, and a real name holding what it shows as.
  fs.mkdirSync(path.join(root, "alike"));
  fs.writeFileSync(Buffer.concat([Buffer.from(path.join(root, "alike/bad")), Buffer.from([0xff, 0xfe]),
                                  Buffer.from(".txt")]), Buffer.alloc(17, 0x61));
  put("alike/bad\uFFFD\uFFFD.txt", 21);
  const big = path.join(root, "sizes/huge.img");
  fs.writeFileSync(big, "");
  fs.truncateSync(big, 5 * 1024 ** 3);
  // Fixed dates, so that the date column has a known value in any time zone.
  const when = new Date(Date.UTC(2024, 2, 5, 12, 0, 0));
  fs.utimesSync(path.join(root, "docs/report 2024.txt"), when, when);
}
