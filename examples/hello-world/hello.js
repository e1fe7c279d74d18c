"use strict";
// Compiled form of the "hello" command: logs a line and shows a greeting.
var kolvane = require("kolvane-commands");

exports.default = async function hello() {
    var preferences = kolvane.environment.preferences;
    var name = (preferences.name && (preferences.name.value || preferences.name.default)) || "world";
    await kolvane.call("debug", "log", { message: ["Greeting", name], level: "info" });
    await kolvane.call("ui", "render", {
        model: {
            kind: "detailView",
            nodeId: "greeting",
            path: "/",
            navigationTitle: "Hello World",
            markdown: "# Hello, " + name + "!",
        },
        patch: [],
    });
};
