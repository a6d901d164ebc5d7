// The MCP endpoint of a real `tarn serve`, reached by the MCP project's own client over its
// streamable HTTP transport. Arguments: the endpoint's address, the indexed tree (12 files
// "docs/report N.txt", and in notes/ one note and a look-alike pair: "bad" and the bytes FF FE,
// 17 bytes, and "bad" and two U+FFFD, 21 bytes), and the log of the stand-in opener.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [endpoint, tree, calls] = process.argv.slice(2);
let client;

async function waitFor(check, what) {
  const deadline = Date.now() + 10000;
  while (!check()) {
    if (Date.now() > deadline) throw new Error("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 20));
  }
}

before(async () => {
  client = new Client({ name: "tarn-test", version: "1.0.0" });
  await client.connect(new StreamableHTTPClientTransport(new URL(endpoint)));
});

after(async () => {
  await client?.close();
});

test("connects and learns who the server is", () => {
  assert.deepEqual(client.getServerVersion(), { name: "Tarnwell", version: "0.1.0" });
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });
});

test("lists the three tools in order", async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(
    tools.map((t) => t.name),
    ["search", "open", "status"],
  );
  assert.equal(Buffer.byteLength(tools[0].description), 305);
  assert.deepEqual(tools[0].inputSchema.required, ["q"]);
  assert.deepEqual(tools[0].inputSchema.properties.sort.enum, ["", "name", "path", "size", "date"]);
  assert.deepEqual(tools[1].inputSchema.required, ["path"]);
  assert.deepEqual(Object.keys(tools[1].inputSchema.properties), ["path", "path_bytes", "reveal"]);
  assert.deepEqual(tools[2].inputSchema, { type: "object", properties: {} });
});

test("answers a ping", async () => {
  assert.deepEqual(await client.ping(), {});
});

test("searches with a limit; the text is the structured content", async () => {
  const r = await client.callTool({ name: "search", arguments: { q: "report", limit: 5 } });
  assert.equal(r.isError, false);
  assert.equal(r.structuredContent.results.length, 5);
  assert.equal(r.structuredContent.total, 12);
  assert.equal(r.content.length, 1);
  assert.equal(r.content[0].type, "text");
  assert.deepEqual(JSON.parse(r.content[0].text), r.structuredContent);
  for (const hit of r.structuredContent.results) {
    assert.match(hit.name, /^report \d+\.txt$/);
    assert.equal(hit.path, path.join(tree, "docs", hit.name));
    assert.equal(hit.folder, false);
    assert.equal(hit.size, 1);
  }
});

test("reports the index's status", async () => {
  const r = await client.callTool({ name: "status", arguments: {} });
  assert.equal(r.isError, false);
  assert.equal(r.structuredContent.version, "0.1.0");
  assert.equal(r.structuredContent.indexing, false);
  assert.equal(r.structuredContent.entries, 18);
  assert.deepEqual(JSON.parse(r.content[0].text), r.structuredContent);
});

test("an unknown tool is an invalid-params error", async () => {
  await assert.rejects(client.callTool({ name: "delete", arguments: { path: tree } }), (e) => {
    assert.equal(e.code, -32602);
    assert.match(e.message, /no such tool/);
    return true;
  });
});

test("a bad regular expression is a tool error", async () => {
  const r = await client.callTool({ name: "search", arguments: { q: "regex:(" } });
  assert.equal(r.isError, true);
  assert.deepEqual(Object.keys(r.structuredContent), ["error"]);
  assert.ok(r.structuredContent.error.startsWith("bad regular expression: "), r.structuredContent.error);
  assert.deepEqual(JSON.parse(r.content[0].text), r.structuredContent);
});

test("opening a relative path is a tool error, an absolute one starts the opener", async () => {
  const bad = await client.callTool({ name: "open", arguments: { path: "docs/report 1.txt" } });
  assert.equal(bad.isError, true);
  assert.deepEqual(bad.structuredContent, { error: "no such file" });

  const note = path.join(tree, "notes", "it's; a \"note\".md");
  const ok = await client.callTool({ name: "open", arguments: { path: note } });
  assert.equal(ok.isError, false);
  assert.deepEqual(ok.structuredContent, { ok: true });
  await waitFor(() => fs.existsSync(calls), "the opener");
  assert.deepEqual(fs.readFileSync(calls, "utf8").split("\0"), ["xdg-open", note, ""]);
});

test("a name that is not UTF-8: its hit carries the exact bytes, and open takes them", async () => {
  const r = await client.callTool({ name: "search", arguments: { q: "bad", sort: "size" } });
  const shown = path.join(tree, "notes", "bad\uFFFD\uFFFD.txt");
  const encoded = encodeURI(path.join(tree, "notes")) + "/bad%FF%FE.txt";
  assert.deepEqual(r.structuredContent.results.map((h) => [h.size, h.path, h.path_bytes]),
                   [[17, shown, encoded], [21, shown, undefined]]);
  const raw = Buffer.concat([Buffer.from(path.join(tree, "notes", "bad")), Buffer.from([0xff, 0xfe]), Buffer.from(".txt")]);
  const opened = async (args) => {
    const before = fs.existsSync(calls) ? fs.readFileSync(calls).length : 0;
    const answer = await client.callTool({ name: "open", arguments: args });
    if (answer.isError) return answer.structuredContent;
    await waitFor(() => fs.readFileSync(calls).length > before, "the opener");
    return fs.readFileSync(calls).subarray(before);
  };
  const call = (p) => Buffer.concat([Buffer.from("xdg-open\0"), p, Buffer.from("\0")]);
  assert.deepEqual(await opened({ path: shown, path_bytes: encoded }), call(raw));
  // The path alone names the real name it reads as.
  assert.deepEqual(await opened({ path: shown }), call(Buffer.from(shown)));
  // Exact bytes that do not read as the path, or do not decode: nothing opens.
  for (const args of [{ path: path.join(tree, "notes", "other"), path_bytes: encoded }, { path: shown, path_bytes: "%FF%" },
                      { path: shown, path_bytes: 7 }]) {
    assert.deepEqual(await opened(args), { error: "no such file" }, JSON.stringify(args));
  }
});
