// A stand-in for `tarn serve` over a list of entries in memory, for working on the page where no
// service is built: `node stub_service.mjs TREE` serves the page and the tree's entries.
import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const pageFile = path.join(here, "../../tarn/page/index.html");

function listTree(root) {
  const out = [];
  const walk = (p, name) => {
    const st = fs.lstatSync(p);
    out.push({ path: p, name, folder: st.isDirectory(), size: st.isDirectory() ? 0 : st.size,
               modified: Math.trunc(st.mtimeMs / 1000) });
    if (st.isDirectory()) for (const n of fs.readdirSync(p).sort()) walk(path.join(p, n), n);
  };
  walk(root, root);
  return out;
}

export function startStub(root, port = 0) {
  const entries = listTree(root);
  const actions = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const send = (value, type = "application/json") => {
      res.writeHead(200, { "Content-Type": type, "Cache-Control": "no-store" });
      res.end(typeof value === "string" || Buffer.isBuffer(value) ? value : JSON.stringify(value));
    };
    if (url.pathname === "/") return send(fs.readFileSync(pageFile), "text/html; charset=utf-8");
    if (url.pathname === "/status") return send({ entries: entries.length, indexing: false, roots: [], version: "0.1.0" });
    if (url.pathname === "/search") {
      const a = Object.fromEntries(url.searchParams);
      const whole = a.path === "1";
      let hits;
      if ((a.q || "").startsWith('regex:"')) {
        let re;
        try {
          re = new RegExp(a.q.slice(7, -1), "i");
        } catch (e) {
          return send({ error: "bad regular expression: " + e.message });
        }
        hits = entries.filter((e) => re.test(e.name));
      } else {
        const words = (a.q || "").toLowerCase().split(/\s+/).filter(Boolean);
        hits = entries.filter((e) => words.every((w) => (whole ? e.path : e.name).toLowerCase().includes(w)));
      }
      const key = { name: (e) => e.name.toLowerCase(), path: (e) => e.path.toLowerCase(), size: (e) => e.size, date: (e) => e.modified }[a.sort];
      if (key) hits = [...hits].sort((x, y) => (key(x) < key(y) ? -1 : key(x) > key(y) ? 1 : 0) * (a.desc === "1" ? -1 : 1));
      const offset = Number(a.offset) || 0, limit = Number(a.limit) || 100;
      return send({ results: hits.slice(offset, offset + limit), took_ms: 0.25, total: hits.length });
    }
    if (req.method === "POST" && (url.pathname === "/act" || url.pathname === "/open")) {
      let body = "";
      req.on("data", (c) => (body += c));
      req.on("end", () => {
        const b = JSON.parse(body || "{}");
        actions.push({ route: url.pathname, body: b });
        let ok = url.pathname === "/open" || b.action === "terminal";
        if (b.action === "trash") {
          const i = entries.findIndex((e) => e.path === b.path);
          if (i >= 0) {
            fs.rmSync(b.path, { recursive: true });
            entries.splice(i, 1);
            ok = true;
          }
        }
        res.writeHead(ok ? 200 : 404, { "Content-Type": "application/json" });
        res.end(JSON.stringify({ ok }));
      });
      return;
    }
    res.writeHead(404, { "Content-Type": "application/json" });
    res.end('{"error":"try /search?q=words, /status, or POST /mcp"}');
  });
  return new Promise((resolve) => server.listen(port, "127.0.0.1", () =>
    resolve({ url: `http://127.0.0.1:${server.address().port}/`, actions, close: () => server.close() })));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const s = await startStub(path.resolve(process.argv[2] || "."), Number(process.argv[3]) || 0);
  console.log(s.url);
}
