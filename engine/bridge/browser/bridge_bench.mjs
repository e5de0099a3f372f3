// How long a page waits for the wallet in a real browser, beside what the same page waits for its own
// server. Headless Chromium loads a page from this script's server; the page loads the provider from the
// running engine's bridge, then alternates eth_chainId through the provider with a fetch POST to this
// server, which answers a fixed JSON with the bridge's CORS headers and closes each connection as the
// engine does. The first call of each is left out (it carries the bridge's preflight and the warm-up).
//
//   node engine/bridge/browser/bridge_bench.mjs BRIDGE-PORT [CHROMIUM] [CALLS]
//
// Prints one JSON line: both medians in milliseconds, their number, and the browser's and playwright-core's
// versions. Run by the engine's bridge benchmark against the engine it measures.
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { chromium } from "playwright-core";

const bridgePort = Number(process.argv[2]);
const executablePath = process.argv[3] || "/usr/bin/chromium";
const calls = Number(process.argv[4] || 200);
if (!Number.isInteger(bridgePort) || bridgePort <= 0 || !Number.isInteger(calls) || calls <= 0) {
  console.error("usage: node bridge_bench.mjs BRIDGE-PORT [CHROMIUM] [CALLS]");
  process.exit(2);
}

const FIXED = JSON.stringify({ id: 1, jsonrpc: "2.0", result: "0x7a69" });

// The page, and at /fixed the anchor's answer with the head the bridge gives an answer to a website.
function pageServer() {
  const page =
    "<!doctype html><title>bench</title>" + `<script src="http://127.0.0.1:${bridgePort}/provider.js"></script>`;
  const server = createServer((request, response) => {
    if (request.url === "/fixed") {
      request.resume();
      request.on("end", () => {
        response.writeHead(200, {
          "Content-Type": "application/json",
          "Content-Length": Buffer.byteLength(FIXED),
          "Cache-Control": "no-store",
          "X-Content-Type-Options": "nosniff",
          Connection: "close",
          "Access-Control-Allow-Origin": request.headers.origin ?? "*",
          "Access-Control-Allow-Methods": "POST, GET, OPTIONS",
          "Access-Control-Allow-Headers": "Content-Type",
          "Access-Control-Max-Age": "600",
          Vary: "Origin",
        });
        response.end(FIXED);
      });
      return;
    }
    response.writeHead(200, { "Content-Type": "text/html", Connection: "close" });
    response.end(page);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const server = await pageServer();
const origin = `http://127.0.0.1:${server.address().port}`;
const browser = await chromium.launch({ executablePath, headless: true, args: ["--no-sandbox"] });
try {
  const page = await browser.newPage();
  await page.goto(origin + "/");
  const times = await page.evaluate(async (count) => {
    const body = JSON.stringify({ jsonrpc: "2.0", id: 1, method: "eth_chainId", params: [] });
    const provider = async () => {
      const result = await window.ethereum.request({ method: "eth_chainId" });
      if (typeof result !== "string" || !result.startsWith("0x")) throw new Error(`eth_chainId gave ${result}`);
    };
    const own = async () => {
      const response = await fetch("/fixed", { method: "POST", headers: { "Content-Type": "application/json" }, body });
      const answer = await response.json();
      if (answer.result !== "0x7a69") throw new Error(`the page's server gave ${JSON.stringify(answer)}`);
    };
    const timed = async (call) => {
      const start = performance.now();
      await call();
      return performance.now() - start;
    };
    await provider();
    await own();
    const through = [];
    const straight = [];
    for (let i = 0; i < count; i++) {
      through.push(await timed(provider));
      straight.push(await timed(own));
    }
    return { through, straight };
  }, calls);
  const require = createRequire(import.meta.url);
  console.log(
    JSON.stringify({
      provider_median_ms: median(times.through),
      fetch_median_ms: median(times.straight),
      calls,
      chromium: browser.version(),
      playwright_core: require("playwright-core/package.json").version,
    })
  );
} finally {
  await browser.close();
  server.close();
}
