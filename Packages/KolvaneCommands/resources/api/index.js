// The Kolvane command API. Evaluated in every command's context before the command's own script.
//
// The host gives each context two native functions:
// - require(name): the global Kolvane for "kolvane-commands", nothing for any other name;
// - __KolvaneAPI__(namespace, method, args, callback, callbackInfo, completion): one call of the
//   host's API. The completion is answered once with {success: true, value} or {success: false,
//   error}, where error is an object such as {localized, debug}. The callback receives the later
//   events of the call: {success: true, value: {type, data, completion}} or {success: false,
//   error}; when the host waits for an answer to an event, completion is a function to answer it
//   with {success: true, value} or {success: false, error}. Without callback information, calls of
//   one namespace and method share one event slot on the host, the last call winning.
//
// The script may be evaluated again in the same context when a command is loaded a second time,
// so it declares nothing at the top level: everything is assigned to the global object.
(function (global) {
    "use strict";

    // The text of whatever was thrown: an error object would otherwise cross as an empty message.
    function describe(thrown) {
        if (thrown instanceof Error) return thrown.message || thrown.name || String(thrown);
        if (thrown && typeof thrown.message === "string" && thrown.message) return thrown.message;
        return String(thrown);
    }

    // An Error for an error object of the host, whose message is its "localized" text.
    function hostError(error) {
        if (error instanceof Error) return error;
        const localized = error && typeof error.localized === "string" ? error.localized : "";
        const result = new Error(localized || (typeof error === "string" ? error : ""));
        if (error && typeof error.debug === "string") result.debug = error.debug;
        return result;
    }

    // Hands one event of a call to options.onEvent as {type, data, error}: error is an Error when
    // the host reported a failure. What onEvent returns (or the promise it returns settles to)
    // answers the event when the host waits for an answer; a throw or a rejection answers with
    // its text as the error.
    function eventReceiver(onEvent) {
        return function (result) {
            const ok = Boolean(result && result.success === true);
            const value = ok && result.value ? result.value : {};
            const answer = ok && typeof value.completion === "function" ? value.completion : null;
            const event = ok
                ? { type: value.type, data: value.data === null ? undefined : value.data, error: undefined }
                : { type: undefined, data: undefined, error: hostError(result && result.error) };
            let settled;
            try {
                settled = Promise.resolve(onEvent(event));
            } catch (thrown) {
                settled = Promise.reject(thrown);
            }
            settled.then(
                (reply) => { if (answer) answer({ success: true, value: reply }); },
                (thrown) => { if (answer) answer({ success: false, error: describe(thrown) }); }
            );
        };
    }

    // Calls one method of the host's API. Resolves with the answer's value; rejects with an Error
    // whose message is the host's "localized" text. options.onEvent(event) receives the later
    // events of the call; options.info is the callback information that travels with it.
    function call(namespace, method, args, options) {
        const settings = options || {};
        const onEvent = typeof settings.onEvent === "function" ? eventReceiver(settings.onEvent) : null;
        const info = settings.info && typeof settings.info === "object" ? settings.info : {};
        return new Promise((resolve, reject) => {
            global.__KolvaneAPI__(namespace, method, args || {}, onEvent, info, (result) => {
                if (result && result.success === true) resolve(result.value === null ? undefined : result.value);
                else reject(hostError(result && result.error));
            });
        });
    }

    // What require("kolvane-commands") gives. environment is set by KolvaneCommand.init.
    global.Kolvane = { call: call, environment: undefined };

    // The CommonJS frame that bundlers expect of the command's script.
    global.module = { exports: {} };
    global.exports = global.module.exports;

    // The host's entry point: init(environment, result) stores the environment, runs the default
    // export of the command's script and answers result once, with {success: true} when the
    // command finished, or {success: false, error: <text>} when it threw or its promise rejected.
    // The environment holds "kolvaneVersion", "extensionName", "commandName", "preferences"
    // (by name: {value, default, required, type}) and "vars".
    global.KolvaneCommand = {
        init(environment, result) {
            global.Kolvane.environment = environment;
            const answer = typeof result === "function" ? result : () => {};
            let running;
            try {
                const exported = global.module.exports;
                const command = exported && exported.default !== undefined ? exported.default : global.exports.default;
                if (typeof command !== "function") throw new TypeError("The command's script has no default export");
                running = Promise.resolve(command());
            } catch (thrown) {
                running = Promise.reject(thrown);
            }
            running.then(
                () => answer({ success: true }),
                (thrown) => answer({ success: false, error: describe(thrown) })
            );
        },
    };
})(globalThis);
