// The cold-start comparison for CommandHostBenchmark's ColdStart: a Node parent
// forks a Node child, which sends its first message over Node's IPC channel.
// One sample is the time from just before the fork to that message in the
// parent. Prints one line of JSON: {"samples_us": [...]}.
//   node start-pair.js [count]
"use strict";

const { fork } = require("node:child_process");

if (process.argv[2] === "--child") {
    process.send("ready");
    process.disconnect();
    return;
}

const count = Number.parseInt(process.argv[2] ?? "30", 10);
if (!(count > 0)) {
    console.error("start-pair: the count must be a positive number");
    process.exit(2);
}

function once() {
    return new Promise((resolve, reject) => {
        const start = process.hrtime.bigint();
        let elapsed = null;
        const child = fork(__filename, ["--child"], { stdio: ["ignore", "ignore", "inherit", "ipc"] });
        child.once("message", () => {
            elapsed = Number(process.hrtime.bigint() - start) / 1000;
        });
        child.once("error", reject);
        // The child's end is not part of its start; waiting for it keeps the samples apart.
        child.once("exit", (code) => {
            if (elapsed === null) reject(new Error(`the child ended (status ${code}) before its message`));
            else resolve(elapsed);
        });
    });
}

(async () => {
    const samples = [];
    for (let i = 0; i < count; i++) samples.push(await once());
    process.stdout.write(JSON.stringify({ samples_us: samples }) + "\n");
})().catch((error) => {
    console.error(`start-pair: ${error.message}`);
    process.exit(1);
});
