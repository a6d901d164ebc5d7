// The MCP search tool and the /search route of one service, timed from a client on one keep-alive
// connection. Arguments: the service's address and the number of timed requests per case.
const [base, roundsText] = process.argv.slice(2);
const rounds = Number(roundsText);

async function time(make) {
  const ms = [];
  for (let i = 0; i < rounds + 50; i++) {
    const start = performance.now();
    const response = await make();
    await response.arrayBuffer();
    if (i >= 50) ms.push(performance.now() - start);
  }
  ms.sort((a, b) => a - b);
  const at = (p) => ms[Math.min(ms.length - 1, Math.floor(p * ms.length))].toFixed(2);
  return `p50 ${at(0.5)} ms, p99 ${at(0.99)} ms`;
}

function mcp(body) {
  return fetch(base + "mcp", {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(body),
  });
}

const cases = [
  ["rare word", "zqxj", 200],
  ["common word", "a", 200],
  ["common word, 5,000 hits", "a", 5000],
];
for (const [label, q, limit] of cases) {
  const route = await time(() => fetch(`${base}search?q=${encodeURIComponent(q)}&limit=${limit}`));
  const tool = await time(() =>
    mcp({ jsonrpc: "2.0", id: 1, method: "tools/call", params: { name: "search", arguments: { q, limit } } }),
  );
  console.log(`${label} (limit ${limit}): /search ${route}; MCP search tool ${tool}`);
}
console.log(`MCP ping: ${await time(() => mcp({ jsonrpc: "2.0", id: 1, method: "ping" }))}`);
