#!/usr/bin/env python3
"""A node for timing `corvan-wallet draw`: answers each JSON-RPC method with one fixed result, on 127.0.0.1
and a free port that it prints on its first line, until it is killed. The key is bonded with the whole
bonded total, so that it draws with 65 536 units."""
import http.server
import json
import sys

KEY = "0x8cebdd6cb9e1d452083c0f1ca61f24d13a041206ddf731d8765a01582745a8b9"
TOTAL = "0x3635c9adc5dea000000000"  # 65 536 000 CVN
WORD = "{:0>64}".format
ANSWERS = {
    "eth_chainId": "0x1c93",
    "eth_getBlockByNumber": {"hash": "0x" + "a" * 64},
    "corvan_sortition": {
        "params": {"Expected": 1, "MaxRound": 16, "UnbondedRound": 17, "Delta": 20, "EpochBlocks": 5760},
        "head": 100, "next": 101, "snapshotBlock": 90, "bondKey": KEY, "epoch": 3, "active": True,
        "eligibleRound": 0,
    },
    "corvan_authority": {"active": True},
    "corvan_bondOf": {"amount": TOTAL, "account": "0x" + "11" * 20, "signer": "0x" + "22" * 32, "bonded": True},
    "eth_call": "0x" + KEY[2:] + WORD("11" * 20) + WORD(TOTAL[2:]) + WORD("fb6916095ca1df60bb79ce92ce3ea74c37c5d359"),
    "eth_getBalance": TOTAL,
}


class Node(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        request = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        if request["method"] in ANSWERS:
            answer = {"id": request["id"], "jsonrpc": "2.0", "result": ANSWERS[request["method"]]}
        else:
            answer = {"id": request["id"], "jsonrpc": "2.0", "error": {"code": -32601, "message": "no such method"}}
        body = json.dumps(answer).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Node)
print(server.server_address[1], flush=True)
server.serve_forever()
