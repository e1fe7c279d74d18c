// The Node pair that a command's API round trip is measured against: this parent
// forks a child of itself over Node's IPC channel; the child sends a small message
// and awaits the parent's echo, CALLS times in a row, and reports the time per
// round trip. Each iteration is a fresh child, as each of the command's
// iterations is a fresh JavaScript context.
//   node echo-pair.js [iterations]
// Prints one line of JSON: {"perCall": [µs...], "calls": n}.
"use strict";

const CALLS = 2000;

function child() {
    let pending = null;
    process.on("message", (message) => {
        const resolve = pending;
        pending = null;
        if (resolve) resolve(message);
    });
    const echo = (message) =>
        new Promise((resolve) => {
            pending = resolve;
            process.send(message);
        });
    (async () => {
        const start = process.hrtime.bigint();
        for (let index = 0; index < CALLS; index++) await echo({ namespace: "debug", method: "ping", seq: index });
        const perCall = Number(process.hrtime.bigint() - start) / 1000 / CALLS;
        process.send({ perCall });
        process.disconnect();
    })();
}

function iteration() {
    return new Promise((resolve, reject) => {
        const { fork } = require("child_process");
        const forked = fork(__filename, ["--child"], { stdio: ["ignore", "inherit", "inherit", "ipc"] });
        let perCall;
        forked.on("error", reject);
        forked.on("message", (message) => {
            if (message.perCall !== undefined) perCall = message.perCall;
            else forked.send(message);
        });
        forked.on("exit", () => (perCall === undefined ? reject(new Error("the child ended early")) : resolve(perCall)));
    });
}

async function parent(iterations) {
    const perCall = [];
    for (let index = 0; index < iterations; index++) perCall.push(await iteration());
    process.stdout.write(JSON.stringify({ perCall, calls: CALLS }) + "\n");
}

if (process.argv[2] === "--child") child();
else
    parent(Number(process.argv[2]) || 10).catch((error) => {
        process.stderr.write("echo-pair: " + error.message + "\n");
        process.exit(1);
    });
