// The page provider: loaded by a website from the wallet's bridge, it offers the wallet to the page as an
// EIP-1193 provider and announces it through EIP-6963. Every request is one POST to the bridge.
(function () {
  "use strict";
  if (window.corvan && window.corvan.isCorvan === true) return;

  var base = "http://127.0.0.1:__PORT__";
  var listeners = {};
  var accounts = [];
  var chainId = null;
  var counter = 1;

  function emit(name, value) {
    var list = (listeners[name] || []).slice();
    for (var i = 0; i < list.length; i++) {
      try {
        list[i](value);
      } catch (ignored) {
        // A failing listener must not keep the later ones from hearing the event.
      }
    }
  }

  function request(args) {
    var id = counter;
    counter += 1;
    var body = JSON.stringify({
      jsonrpc: "2.0",
      id: id,
      method: args.method,
      params: args.params || []
    });
    var unreachable = { code: 4900, message: "Corvan Wallet is not running on this machine" };
    return fetch(base + "/rpc", { method: "POST", headers: { "Content-Type": "application/json" }, body: body })
      .then(
        function (response) {
          return response.json();
        },
        function () {
          throw unreachable;
        }
      )
      .then(function (answer) {
        if (answer.error) {
          var error = new Error(answer.error.message);
          error.code = answer.error.code;
          throw error;
        }
        var result = answer.result;
        if (args.method === "eth_requestAccounts" || args.method === "eth_accounts") {
          var next = result === undefined || result === null ? [] : result;
          var changed = next.join(",") !== accounts.join(",");
          accounts = next;
          if (changed) emit("accountsChanged", next);
        }
        if (args.method === "eth_chainId" && result !== chainId) {
          var first = chainId === null;
          chainId = result;
          if (first) emit("connect", { chainId: result });
          else emit("chainChanged", result);
        }
        return result;
      });
  }

  var provider = {
    isCorvan: true,
    isConnected: function () {
      return chainId !== null;
    },
    request: request,
    on: function (name, listener) {
      (listeners[name] = listeners[name] || []).push(listener);
      return provider;
    },
    removeListener: function (name, listener) {
      listeners[name] = (listeners[name] || []).filter(function (kept) {
        return kept !== listener;
      });
      return provider;
    },
    enable: function () {
      return request({ method: "eth_requestAccounts" });
    }
  };
  window.corvan = provider;

  var icon =
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">' +
    '<path fill="#F2541B" d="M12 2 5 13 12 22 19 13Z"/></svg>';
  var info = Object.freeze({
    uuid: "d0b7f2a8-4a1e-4c3e-9f55-corvan-wallet-0",
    name: "Corvan Wallet",
    icon: "data:image/svg+xml;utf8," + encodeURIComponent(icon),
    rdns: "invalid.corvan.wallet"
  });
  function announce() {
    try {
      window.dispatchEvent(
        new CustomEvent("eip6963:announceProvider", { detail: Object.freeze({ info: info, provider: provider }) })
      );
    } catch (ignored) {
      // A page that cannot take the event still has window.corvan.
    }
  }
  announce();
  window.addEventListener("eip6963:requestProvider", announce);

  if (!window.ethereum) {
    try {
      window.ethereum = provider;
    } catch (ignored) {
      // A read-only ethereum property stays as the page made it.
    }
  }
})();
