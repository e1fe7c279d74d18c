// The Node pair that a command's large list is measured against: this parent
// forks a child of itself over Node's IPC channel; the child builds a view tree of
// ITEMS list items (id, title, subtitle, accessory, an action panel of two
// actions, node identifiers and paths) and sends it; the parent turns it into row
// objects. Each iteration is a fresh child, as each of the command's iterations
// is a fresh JavaScript context.
//   node list-pair.js [iterations]
// Prints one line of JSON: {"first": [µs...], "changed": [µs...], "items": n}.
// - first: from the child's clock read just before it builds the tree to the
//   parent's rows (both read the monotonic clock, which the processes share);
// - changed: from the parent asking the child to rename one item to the parent's
//   rows of the whole tree built again.
"use strict";

const ITEMS = 10000;
const CHANGED = 5000;

function now() {
    return Number(process.hrtime.bigint() / 1000n);
}

// The child: builders of plain descriptions, then a tree with identifiers and paths.
function item(props) {
    return { kind: "listViewItem", props };
}
function actionPanel(props) {
    return { kind: "actionPanel", props };
}
function action(props) {
    return { kind: "action", props };
}

function describeList(renamed) {
    return Array.from({ length: ITEMS }, (_, i) =>
        item({
            id: "item-" + i,
            title: i === CHANGED && renamed ? renamed : "Item " + i,
            subtitle: "Subtitle of item " + i,
            accessoryTitle: String(i),
            actions: actionPanel({
                items: [
                    action({ title: "Open", onAction: () => {} }),
                    action({ title: "Copy", shortcut: { modifiers: ["cmd"], key: "c" }, onAction: () => {} }),
                ],
            }),
        })
    );
}

function writeTree(items) {
    const path = "/root/sections/0";
    return {
        kind: "listView",
        nodeId: "/root",
        path: "/root",
        navigationTitle: "Large list",
        sections: [
            {
                kind: "listViewSection",
                nodeId: "items",
                path,
                id: "items",
                items: items.map((description, index) => {
                    const props = description.props;
                    const at = path + "/items/" + index;
                    return {
                        kind: description.kind,
                        nodeId: props.id,
                        path: at,
                        id: props.id,
                        title: props.title,
                        subtitle: props.subtitle,
                        accessoryTitle: props.accessoryTitle,
                        actions: {
                            nodeId: props.id + "#actions",
                            items: props.actions.props.items.map((entry, position) => {
                                const node = { title: entry.props.title, onAction: at + "/actions/" + position + "#onAction" };
                                if (entry.props.shortcut) node.shortcut = entry.props.shortcut;
                                return node;
                            }),
                        },
                    };
                }),
            },
        ],
    };
}

function child() {
    const start = now();
    process.send({ start, tree: writeTree(describeList("")) });
    process.on("message", (message) => {
        if (message.rename !== undefined) process.send({ tree: writeTree(describeList(message.rename)) });
        else process.disconnect();
    });
}

// The parent: rows from the tree, as a launcher's view models.
function rowsOf(tree) {
    const rows = [];
    for (const section of tree.sections) {
        for (const node of section.items) {
            rows.push({
                nodeId: node.nodeId,
                path: node.path,
                id: node.id,
                title: node.title,
                subtitle: node.subtitle,
                accessoryTitle: node.accessoryTitle,
                actions: node.actions.items.map((entry) => ({
                    title: entry.title,
                    callback: entry.onAction,
                    shortcut: entry.shortcut ? entry.shortcut.modifiers.join("+") + "+" + entry.shortcut.key : undefined,
                })),
            });
        }
    }
    return rows;
}

function iteration(index) {
    return new Promise((resolve, reject) => {
        const { fork } = require("child_process");
        const forked = fork(__filename, ["--child"], { stdio: ["ignore", "inherit", "inherit", "ipc"] });
        const renamed = "Renamed " + index;
        let first;
        let asked = 0;
        forked.on("error", reject);
        forked.on("message", (message) => {
            const rows = rowsOf(message.tree);
            const end = now();
            if (rows.length !== ITEMS) return reject(new Error("the child sent " + rows.length + " rows"));
            if (first === undefined) {
                first = end - message.start;
                asked = now();
                forked.send({ rename: renamed });
                return;
            }
            if (rows[CHANGED].title !== renamed) return reject(new Error("the change did not arrive"));
            const changed = end - asked;
            forked.send({ done: true });
            forked.on("exit", () => resolve({ first, changed }));
        });
    });
}

async function parent(iterations) {
    const first = [];
    const changed = [];
    for (let index = 0; index < iterations; index++) {
        const sample = await iteration(index);
        first.push(sample.first);
        changed.push(sample.changed);
    }
    process.stdout.write(JSON.stringify({ first, changed, items: ITEMS }) + "\n");
}

if (process.argv[2] === "--child") child();
else
    parent(Number(process.argv[2]) || 20).catch((error) => {
        process.stderr.write("list-pair: " + error.message + "\n");
        process.exit(1);
    });
