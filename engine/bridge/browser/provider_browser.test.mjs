// The page provider in a real browser: headless Chromium loads a page from one loopback port, the page
// loads the provider from the engine's bridge on another, and the test plays the person through the
// window API. Run by Node's test runner; CORVAN_ENGINE_HOST and CORVAN_CHROMIUM name the programs.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

const ADDRESS = "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266";
const PHRASE = "test test test test test test test test test test test junk";
const RECIPIENT = "0x70997970C51812dc3A010C7d01b50e0d17dc79C8";

// engine-host with the development chain and a bridge: the window's URL and the bridge's port, once told.
function startEngine(dataDir) {
  const host = spawn(
    process.env.CORVAN_ENGINE_HOST,
    ["--data-dir", dataDir, "--dev-chain", "--light-kdf", "--bridge"],
    { stdio: ["pipe", "pipe", "inherit"] }
  );
  const told = new Promise((resolve, reject) => {
    host.once("exit", (code) => reject(new Error(`engine-host ended with ${code}`)));
    let url = null;
    createInterface({ input: host.stdout }).on("line", (line) => {
      if (line.startsWith("ENGINE ")) url = JSON.parse(line.slice(7)).url;
      if (line.startsWith("BRIDGE ")) resolve({ url, bridgePort: Number(line.slice(7)) });
    });
  });
  const ended = new Promise((resolve) => host.once("exit", resolve));
  return { host, told, ended };
}

// fake-node answering as a node of chain 1 would, for the watcher: its URL once told, and the process.
function startChainOne(dir) {
  const script = join(dir, "chain-one.json");
  writeFileSync(
    script,
    JSON.stringify({
      answers: [
        { method: "eth_chainId", result: "0x1" },
        { method: "eth_blockNumber", result: "0x10" },
        { method: "eth_getBlockByNumber", result: null },
        { method: "eth_getBalance", result: "0x0" },
      ],
    })
  );
  const node = spawn(process.env.CORVAN_FAKE_NODE, [script, join(dir, "chain-one-record")], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const url = new Promise((resolve, reject) => {
    node.once("exit", (code) => reject(new Error(`fake-node ended with ${code}`)));
    createInterface({ input: node.stdout }).once("line", resolve);
  });
  return { node, url };
}

async function api(windowUrl, method, route, body) {
  const response = await fetch(windowUrl + route, {
    method,
    headers: body ? { "Content-Type": "application/json" } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  return response.json();
}

// One JSON-RPC call straight to the node; its result.
async function nodeCall(rpcUrl, method, params) {
  const response = await fetch(rpcUrl, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ jsonrpc: "2.0", id: 1, method, params }),
  });
  return (await response.json()).result;
}

// Asks `probe` every 20 ms until it gives something other than undefined.
async function eventually(probe) {
  for (;;) {
    const value = await probe();
    if (value !== undefined) return value;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

async function nextPending(windowUrl) {
  for (;;) {
    const listed = await api(windowUrl, "GET", "api/bridge/pending");
    if (listed.length > 0) return listed[0];
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

function pageServer(bridgePort) {
  const script = `<script src="http://127.0.0.1:${bridgePort}/provider.js"></script>`;
  const collect =
    "<script>window.announced = [];" +
    "window.addEventListener('eip6963:announceProvider', (e) => window.announced.push(e.detail));</script>";
  const pages = {
    "/": `<!doctype html><title>shop</title>${collect}${script}`,
    "/taken": `<!doctype html><title>taken</title><script>window.ethereum = { mine: true };</script>${script}`,
  };
  const server = createServer((request, response) => {
    response.writeHead(200, { "Content-Type": "text/html" });
    response.end(pages[request.url] ?? "");
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

test("the provider in a page, against the engine", { timeout: 600_000 }, async () => {
  const dataDir = mkdtempSync(join(tmpdir(), "corvan-browser-"));
  const engine = startEngine(dataDir);
  const { url: windowUrl, bridgePort } = await engine.told;
  const server = await pageServer(bridgePort);
  const pagePort = server.address().port;
  const origin = `http://127.0.0.1:${pagePort}`;
  const browser = await chromium.launch({
    executablePath: process.env.CORVAN_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox"],
  });
  try {
    const imported = await api(windowUrl, "POST", "api/import", { mode: "seed", data: PHRASE, password: "a good password" });
    assert.equal(imported.address, ADDRESS);

    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(origin + "/");

    // Installed once and announced once.
    const installed = await page.evaluate(() => ({
      isCorvan: window.ethereum.isCorvan,
      same: window.ethereum === window.corvan,
      announced: window.announced.map((d) => ({ ...d.info, frozen: Object.isFrozen(d), same: d.provider === window.corvan })),
    }));
    assert.equal(installed.isCorvan, true);
    assert.equal(installed.same, true);
    assert.equal(installed.announced.length, 1);
    const info = installed.announced[0];
    assert.equal(info.uuid, "d0b7f2a8-4a1e-4c3e-9f55-corvan-wallet-0");
    assert.equal(info.name, "Corvan Wallet");
    assert.ok(info.icon.startsWith("data:image/svg+xml;utf8,"));
    assert.equal(info.rdns, "invalid.corvan.wallet");
    assert.equal(info.frozen, true);
    assert.equal(info.same, true);
    await page.addScriptTag({ url: `http://127.0.0.1:${bridgePort}/provider.js` });
    assert.equal(await page.evaluate(() => window.announced.length), 1);
    assert.equal(
      await page.evaluate(() => {
        window.dispatchEvent(new Event("eip6963:requestProvider"));
        return window.announced.length;
      }),
      2
    );

    // The chain, and the events it brings.
    const chain = await page.evaluate(async () => {
      const events = [];
      window.ethereum.on("connect", (v) => events.push(["connect", v]));
      window.ethereum.on("chainChanged", (v) => events.push(["chainChanged", v]));
      window.ethereum.on("accountsChanged", (v) => events.push(["accountsChanged", v]));
      window.events = events;
      const before = window.ethereum.isConnected();
      const first = await window.ethereum.request({ method: "eth_chainId" });
      const second = await window.ethereum.request({ method: "eth_chainId" });
      const accounts = await window.ethereum.request({ method: "eth_accounts" });
      return { before, after: window.ethereum.isConnected(), first, second, accounts, events: [...events] };
    });
    assert.deepEqual(chain, {
      before: false,
      after: true,
      first: "0x7a69",
      second: "0x7a69",
      accounts: [],
      events: [["connect", { chainId: "0x7a69" }]],
    });

    // Connecting: the person says yes in the window.
    const enabled = page.evaluate(() => window.ethereum.enable());
    const asked = await nextPending(windowUrl);
    assert.equal(asked.ask.kind, "connect");
    assert.equal(asked.origin, origin);
    assert.equal(asked.host, `127.0.0.1:${pagePort}`);
    assert.equal(asked.title, `127.0.0.1:${pagePort} asks to see your address`);
    assert.deepEqual(asked.lines, [
      "It will see your address and your balance, and can ask you to sign or send; every request is shown here first.",
      "Disconnect it any time in Settings.",
    ]);
    assert.equal(asked.yes, "Connect");
    assert.deepEqual(await api(windowUrl, "POST", "api/bridge/decide", { id: asked.id, yes: true }), { answered: true });
    assert.deepEqual(await enabled, [ADDRESS]);
    assert.deepEqual(await page.evaluate(() => window.events.slice(1)), [["accountsChanged", [ADDRESS]]]);
    const state = await api(windowUrl, "GET", "api/state");
    assert.ok(JSON.stringify(state.bridge.sites).includes(origin));
    assert.deepEqual(await page.evaluate(() => window.ethereum.request({ method: "eth_requestAccounts" })), [ADDRESS]);
    assert.deepEqual(await api(windowUrl, "GET", "api/bridge/pending"), []);

    // A message signed after the person's yes.
    const signed = page.evaluate(
      (address) => window.ethereum.request({ method: "personal_sign", params: ["0x68656c6c6f", address] }),
      ADDRESS
    );
    const message = await nextPending(windowUrl);
    assert.equal(message.ask.kind, "sign_message");
    assert.equal(message.ask.text, "hello");
    assert.equal(message.ask.bytes, 5);
    assert.deepEqual(message.lines, [
      "Message: hello",
      "Signing a message costs nothing and moves nothing; a site may use it to prove you hold this address.",
    ]);
    assert.equal(message.yes, "Sign");
    await api(windowUrl, "POST", "api/bridge/decide", { id: message.id, yes: true });
    const signature = await signed;
    assert.match(signature, /^0x[0-9a-f]{128}(1b|1c)$/);
    // The chain's ecrecover precompile agrees that the wallet signed the EIP-191 digest of "hello".
    const settings = await api(windowUrl, "GET", "api/settings");
    const digest = "50b2c43fd39106bafbba0da34fc430e1f91e3c96ea2acee2bc34119f92b37750";
    const [r, s, v] = [signature.slice(2, 66), signature.slice(66, 130), signature.slice(130)];
    const call = await fetch(settings.rpc, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({
        jsonrpc: "2.0",
        id: 1,
        method: "eth_call",
        params: [{ to: "0x0000000000000000000000000000000000000001", data: "0x" + digest + v.padStart(64, "0") + r + s }, "latest"],
      }),
    }).then((response) => response.json());
    assert.equal(call.result.slice(-40), ADDRESS.slice(2).toLowerCase());

    // Refusals and a decline reach the page as errors with their codes.
    const refused = await page.evaluate(() =>
      window.ethereum
        .request({ method: "personal_sign", params: ["0x68656c6c6f", "0x0000000000000000000000000000000000000001"] })
        .catch((e) => ({ code: e.code, message: e.message }))
    );
    assert.deepEqual(refused, { code: 4200, message: "refused: the site named another address" });
    assert.deepEqual(await api(windowUrl, "GET", "api/bridge/pending"), []);
    const declined = page.evaluate(() =>
      window.ethereum
        .request({ method: "personal_sign", params: ["0x68656c6c6f"] })
        .catch((e) => ({ code: e.code, message: e.message }))
    );
    const toDecline = await nextPending(windowUrl);
    await api(windowUrl, "POST", "api/bridge/decide", { id: toDecline.id, yes: false });
    assert.deepEqual(await declined, { code: 4001, message: "the person declined" });

    // A payment the person approves: the chain mines it, the history shows it first, and the transaction
    // route follows it once the watcher has seen its block.
    const nonce = Number(await nodeCall(settings.rpc, "eth_getTransactionCount", [ADDRESS, "pending"]));
    const sent = page.evaluate(
      ([from, to]) =>
        window.ethereum.request({ method: "eth_sendTransaction", params: [{ from, to, value: "0xde0b6b3a7640000" }] }),
      [ADDRESS, RECIPIENT]
    );
    const payment = await nextPending(windowUrl);
    assert.equal(payment.ask.kind, "send_transaction");
    assert.equal(payment.lines.length, 3, JSON.stringify(payment.lines));
    assert.equal(payment.lines[0], "You send 1 CVN to 0x709979\u202679C8");
    assert.match(payment.lines[1], /^Fee up to [0-9]+(\.[0-9]+)? CVN \(21000 gas\)$/);
    assert.equal(payment.lines[2], `From 0xf39Fd6\u20262266 on anvil (local) (chain 31337), nonce ${nonce}`);
    assert.equal(payment.yes, "Send");
    await api(windowUrl, "POST", "api/bridge/decide", { id: payment.id, yes: true });
    const hash = await sent;
    assert.match(hash, /^0x[0-9a-f]{64}$/);
    const receipt = await eventually(async () => (await nodeCall(settings.rpc, "eth_getTransactionReceipt", [hash])) ?? undefined);
    assert.equal(receipt.status, "0x1");
    const history = (await api(windowUrl, "GET", "api/state")).history;
    assert.equal(history[0].hash, hash);
    const status = await eventually(async () => {
      const answer = await api(windowUrl, "GET", `api/tx/${hash}`);
      return answer.state?.state === "included" ? answer : undefined;
    });
    assert.equal(status.view.word, "included");

    // A second one the person declines: refused, and nothing recorded.
    const refusedPayment = page.evaluate(
      (to) =>
        window.ethereum
          .request({ method: "eth_sendTransaction", params: [{ to, value: "0x1" }] })
          .catch((e) => ({ code: e.code, message: e.message })),
      RECIPIENT
    );
    const second = await nextPending(windowUrl);
    assert.equal(second.ask.kind, "send_transaction");
    await api(windowUrl, "POST", "api/bridge/decide", { id: second.id, yes: false });
    assert.deepEqual(await refusedPayment, { code: 4001, message: "the person declined" });
    assert.deepEqual(
      (await api(windowUrl, "GET", "api/state")).history.map((entry) => entry.hash),
      [hash]
    );

    // Another page that has its own ethereum keeps it. There, listeners: every registration of a removed
    // one goes, and one that throws stops none of the later ones.
    const taken = await context.newPage();
    await taken.goto(origin + "/taken");
    const listened = await taken.evaluate(async () => {
      const heard = [];
      const removed = () => heard.push("removed");
      const provider = window.corvan;
      provider.on("connect", removed);
      provider.on("connect", removed);
      provider.removeListener("connect", removed);
      provider.on("connect", () => {
        throw new Error("a failing listener");
      });
      provider.on("connect", (v) => heard.push(v.chainId));
      await provider.request({ method: "eth_chainId" });
      return { mine: window.ethereum.mine === true, corvan: provider.isCorvan, heard };
    });
    assert.deepEqual(listened, { mine: true, corvan: true, heard: ["0x7a69"] });

    // The engine moved to a node of another chain: once the watcher has taken it, the page hears of it.
    const chainOne = startChainOne(dataDir);
    try {
      const saved = await api(windowUrl, "POST", "api/settings", { rpc: await chainOne.url });
      assert.equal(saved.rpc, await chainOne.url);
      for (;;) {
        const state = await api(windowUrl, "GET", "api/state");
        if (state.network.chain_id === 1) break;
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      const changed = await page.evaluate(async () => {
        const events = [];
        window.ethereum.on("chainChanged", (v) => events.push(["chainChanged", v]));
        window.ethereum.on("connect", (v) => events.push(["connect", v]));
        const chainId = await window.ethereum.request({ method: "eth_chainId" });
        return { chainId, events };
      });
      assert.deepEqual(changed, { chainId: "0x1", events: [["chainChanged", "0x1"]] });
    } finally {
      chainOne.node.stdin.end();
    }

    // Once the engine is gone, requests say so.
    engine.host.stdin.end();
    await engine.ended;
    assert.deepEqual(
      await page.evaluate(() =>
        window.ethereum.request({ method: "eth_chainId" }).catch((e) => ({ code: e.code, message: e.message }))
      ),
      { code: 4900, message: "Corvan Wallet is not running on this machine" }
    );
  } finally {
    await browser.close();
    server.close();
    engine.host.kill("SIGTERM");
    rmSync(dataDir, { recursive: true, force: true });
  }
});

test("a tab firing connection requests leaves another tab answered", { timeout: 600_000 }, async () => {
  const dataDir = mkdtempSync(join(tmpdir(), "corvan-browser-"));
  const engine = startEngine(dataDir);
  const { url: windowUrl, bridgePort } = await engine.told;
  const hostileServer = await pageServer(bridgePort);
  const calmServer = await pageServer(bridgePort);
  const browser = await chromium.launch({
    executablePath: process.env.CORVAN_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox"],
  });
  try {
    await api(windowUrl, "POST", "api/import", { mode: "seed", data: PHRASE, password: "a good password" });
    const context = await browser.newContext();
    const hostile = await context.newPage();
    await hostile.goto(`http://127.0.0.1:${hostileServer.address().port}/`);
    // Twelve at once: more than the browser's six connections to the bridge.
    const fired = hostile.evaluate(() =>
      Promise.all(
        Array.from({ length: 12 }, () =>
          window.ethereum.request({ method: "eth_requestAccounts" }).then(
            () => ({ code: "accounts" }),
            (e) => ({ code: e.code, message: e.message })
          )
        )
      )
    );
    const asked = await nextPending(windowUrl);

    const calm = await context.newPage();
    await calm.goto(`http://127.0.0.1:${calmServer.address().port}/`);
    const started = Date.now();
    const chainId = await calm.evaluate(() => window.ethereum.request({ method: "eth_chainId" }));
    const took = Date.now() - started;
    assert.equal(chainId, "0x7a69");
    // About a second at most; the wide margin is for a loaded machine, far below the 180 s an ask waits.
    assert.ok(took < 10_000, `eth_chainId took ${took} ms`);

    // One request waits for the person; the other eleven were told at once.
    assert.equal((await api(windowUrl, "GET", "api/bridge/pending")).length, 1);
    await api(windowUrl, "POST", "api/bridge/decide", { id: asked.id, yes: false });
    const answers = await fired;
    const waiting = { code: -32002, message: "a request from this site is already waiting for you" };
    assert.deepEqual(
      answers.filter((a) => a.code !== -32002),
      [{ code: 4001, message: "the person declined" }]
    );
    assert.deepEqual(answers.filter((a) => a.code === -32002), Array(11).fill(waiting));
  } finally {
    await browser.close();
    hostileServer.close();
    calmServer.close();
    engine.host.kill("SIGTERM");
    rmSync(dataDir, { recursive: true, force: true });
  }
});
