// The Kolvane command API. Evaluated in every command's context before the command's own script.
//
// The host gives each context two native functions:
// - require(name): the global Kolvane for "kolvane-commands", nothing for any other name;
// - __KolvaneAPI__(namespace, method, args, callback, callbackInfo, completion, plainData): one call
//   of the host's API. plainData true says that args hold only ordinary objects and arrays, texts,
//   Booleans, finite numbers and null, which the host then reads from their JSON text. The
//   completion is answered once with {success: true, value} or {success: false, error}, where error
//   is an object such as {localized, debug}. The callback receives the later events of the call:
//   {success: true, value: {type, data, completion}} or {success: false, error}; when the host
//   waits for an answer to an event, completion is a function to answer it with {success: true,
//   value} or {success: false, error}. Without callback information, calls of one namespace and
//   method share one event slot on the host, the last call winning; with it, each call gets a slot
//   of its own, which the host frees after the call's one "once" event.
//
// What this script builds on that bridge:
// - Kolvane.call: the promise-returning core that every other function uses;
// - one function per method of the host, grouped by namespace (Kolvane.debug, .ui, .net, .app,
//   .fs, .utils), and the short names authors reach for (showToast, Clipboard, open, LocalStorage);
// - the globals console, setTimeout and friends, fetch with Headers and Response, AbortController;
// - views: builders for lists, details, forms, action panels and command views, rendered through
//   ui.render with node identifiers, paths, callback identifiers and a patch from the previous tree;
// - KolvaneCommand.init, which the host calls to run the command.
//
// The script may be evaluated again in the same context when a command is loaded a second time,
// so it declares nothing at the top level: everything is assigned to the global object.
(function (global) {
    "use strict";

    // ---------------------------------------------------------------------------------------------
    // The core: calls of the host and their events.

    // The text of whatever was thrown: an error object would otherwise cross as an empty message.
    // Reading it runs the value's own code (a getter, toString, a proxy's traps), which may throw
    // in turn: each step that throws gives way to the next, and a fixed text ends the line, so
    // that whoever waits for the answer always gets one.
    function describe(thrown) {
        const message = attempt(() =>
            thrown instanceof Error ? thrown.message || thrown.name : thrown ? thrown.message : undefined
        );
        if (typeof message === "string" && message) return message;
        const text = attempt(() => String(thrown));
        return typeof text === "string" ? text : "A thrown value that cannot be described";
    }

    // What the function returns, or undefined when it throws.
    function attempt(body) {
        try {
            return body();
        } catch (ignored) {
            return undefined;
        }
    }

    // An Error for an error object of the host, whose message is its "localized" text.
    function hostError(error) {
        if (error instanceof Error) return error;
        const localized = error && typeof error.localized === "string" ? error.localized : "";
        const result = new Error(localized || (typeof error === "string" ? error : ""));
        if (error && typeof error.debug === "string") result.debug = error.debug;
        if (error && typeof error.reason === "string") result.reason = error.reason;
        return result;
    }

    // Hands a failure that no caller can receive any more to the host as an uncaught exception, so
    // that it is logged and shown with the position where the error was made. A later turn of the
    // host's timer throws it: a microtask has no native caller to throw to.
    function reportUncaught(thrown) {
        startTimer(
            () => {
                throw thrown;
            },
            0,
            [],
            false
        );
    }

    // Hands one event of a call to onEvent as {type, data, error}: error is an Error when the host
    // reported a failure. When the host waits for an answer, what onEvent returns (or the promise it
    // returns settles to) answers the event; a throw or a rejection answers with its text as the
    // error. The service hands every event a way to answer, also when the launcher waits for
    // none (a timer, an action), so a failure is also handed to the host as an uncaught exception,
    // before the answer, which the launcher may take as the end of the event's work: a throw at
    // once (the service sends the answer once the throw has returned to it), a rejection as a
    // rejection that nothing handles, reported when this turn's jobs have run, with the answer
    // on a later turn. A failure is a fault of the command, never silently dropped.
    function eventReceiver(onEvent) {
        return function (result) {
            const ok = Boolean(result && result.success === true);
            const value = ok && result.value ? result.value : {};
            const answer = ok && typeof value.completion === "function" ? value.completion : () => {};
            const event = ok
                ? { type: value.type, data: value.data === null ? undefined : value.data, error: undefined }
                : { type: undefined, data: undefined, error: hostError(result && result.error) };
            let returned;
            try {
                returned = onEvent(event);
            } catch (thrown) {
                answer({ success: false, error: describe(thrown) });
                throw thrown;
            }
            if (returned && typeof returned.then === "function") {
                returned.then(
                    (reply) => answer({ success: true, value: reply }),
                    (thrown) => {
                        startTimer(() => answer({ success: false, error: describe(thrown) }), 0, [], false);
                        throw thrown;
                    }
                );
            } else {
                // After the microtasks that the handler queued: a render that it asked
                // for (setState) is sent before the answer, which the launcher may
                // take as the sign that the event's work is done.
                Promise.resolve().then(() => answer({ success: true, value: returned }));
            }
        };
    }

    // One receiver per event function, so that passing the same function again hands the host the
    // same JavaScript function (the views' one keep-alive callback).
    const receivers = new WeakMap();
    function receiverFor(onEvent) {
        let receiver = receivers.get(onEvent);
        if (!receiver) {
            receiver = eventReceiver(onEvent);
            receivers.set(onEvent, receiver);
        }
        return receiver;
    }

    // Calls one method of the host's API. Resolves with the answer's value; rejects with an Error
    // whose message is the host's "localized" text. options.onEvent(event) receives the later
    // events of the call; options.info is the callback information that travels with it.
    function call(namespace, method, args, options) {
        try {
            requiredText(namespace, "call's namespace");
            requiredText(method, "call's method");
            if (args !== undefined && args !== null && typeof args !== "object") {
                throw new TypeError("call's args must be an object");
            }
        } catch (thrown) {
            return Promise.reject(thrown);
        }
        const settings = options || {};
        const onEvent = typeof settings.onEvent === "function" ? receiverFor(settings.onEvent) : null;
        // Without information, null: the bridge reads it as an empty dictionary without converting an object.
        const info = settings.info && typeof settings.info === "object" ? settings.info : null;
        const plainData = settings.plainData === true;
        return new Promise((resolve, reject) => {
            global.__KolvaneAPI__(
                namespace,
                method,
                args || {},
                onEvent,
                info,
                (result) => {
                    if (result && result.success === true) resolve(result.value === null ? undefined : result.value);
                    else reject(hostError(result && result.error));
                },
                plainData
            );
        });
    }

    // Resolves with nothing: for methods whose only answer is that they succeeded.
    function callVoid(namespace, method, args) {
        return call(namespace, method, args).then(() => undefined);
    }

    // ---------------------------------------------------------------------------------------------
    // Small helpers.

    function isPlainObject(value) {
        if (value === null || typeof value !== "object") return false;
        const prototype = Object.getPrototypeOf(value);
        return prototype === Object.prototype || prototype === null;
    }

    // The object without its undefined members: the bridge would turn them into nulls.
    function compact(object) {
        const result = {};
        for (const key of Object.keys(object)) {
            if (object[key] !== undefined) result[key] = object[key];
        }
        return result;
    }

    // A copy of a value that can cross to the host: plain objects, arrays, texts, numbers,
    // booleans and null. Dates become their time in milliseconds; functions and undefined members
    // are left out.
    function plainValue(value) {
        if (value === null || typeof value === "string" || typeof value === "boolean") return value;
        if (typeof value === "number") return Number.isFinite(value) ? value : null;
        if (value instanceof Date) return value.getTime();
        if (Array.isArray(value)) return value.map((item) => (item === undefined ? null : plainValue(item)));
        if (typeof value === "object") {
            const result = {};
            for (const key of Object.keys(value)) {
                const item = value[key];
                if (item !== undefined && typeof item !== "function") result[key] = plainValue(item);
            }
            return result;
        }
        return undefined;
    }

    function optionalText(value) {
        return value === undefined || value === null ? undefined : String(value);
    }

    function optionalBoolean(value) {
        return value === undefined || value === null ? undefined : Boolean(value);
    }

    function requiredText(value, what) {
        if (value === undefined || value === null || (typeof value !== "string" && typeof value !== "number")) {
            throw new TypeError(what + " must be a text");
        }
        return String(value);
    }

    // The options object of a call, or an empty one.
    function optionsOf(options) {
        return options && typeof options === "object" ? options : {};
    }

    function requiredObject(value, what) {
        if (value === null || typeof value !== "object") throw new TypeError(what + " must be an object");
        return value;
    }

    function requiredFunction(value, what) {
        if (typeof value !== "function") throw new TypeError(what + " must be a function");
        return value;
    }

    // A function that returns a promise, whose throws (a missing or mistyped argument) reject
    // that promise instead, so that a call with such an argument sends nothing.
    function rejecting(fn) {
        return function () {
            try {
                return fn.apply(this, arguments);
            } catch (thrown) {
                return Promise.reject(thrown);
            }
        };
    }

    // ---------------------------------------------------------------------------------------------
    // debug

    const debug = {
        // Checks that the launcher answers.
        ping(args) {
            return call("debug", "ping", isPlainObject(args) ? plainValue(args) : {});
        },
        // Writes to the command's log. message: one value or a list of values; level: "debug"
        // (the default), "info", "warn" or "error".
        log: rejecting((options) => {
            const settings = requiredObject(options, "debug.log's options");
            if (settings.message === undefined) throw new TypeError("debug.log's message must be given");
            const items = Array.isArray(settings.message) ? settings.message : [settings.message];
            return callVoid("debug", "log", {
                level: settings.level === undefined ? "debug" : String(settings.level),
                message: items.map(logText),
            });
        }),
    };

    // One item of a log line as text; an item that cannot be described, as describe() says it.
    function logText(item) {
        if (typeof item === "string") return item;
        const text = attempt(() => {
            if (item instanceof Error) return item.stack ? item.name + ": " + item.message + "\n" + item.stack : String(item);
            if (item === undefined || typeof item === "function" || typeof item === "symbol") return String(item);
            const json = attempt(() => JSON.stringify(item));
            return json === undefined ? String(item) : json;
        });
        return typeof text === "string" ? text : describe(item);
    }

    // ---------------------------------------------------------------------------------------------
    // app: toasts, clipboard, opening things, timers, local storage

    const ToastStyle = Object.freeze({ Success: "success", Failure: "failure", Animated: "animated", HUD: "hud" });

    // A shown toast. The launcher keeps one current toast per command: hide() and update() act on
    // it, so they reach this toast as long as no later one was shown.
    class Toast {
        constructor(options) {
            this.style = options.style;
            this.title = options.title;
            this.message = options.message;
        }
        hide() {
            return app.hideToast();
        }
        update(changes) {
            if (changes !== undefined && (changes === null || typeof changes !== "object")) {
                return Promise.reject(new TypeError("Toast.update's changes must be an object"));
            }
            const settings = optionsOf(changes);
            for (const key of ["style", "title", "message"]) {
                if (settings[key] !== undefined) this[key] = settings[key];
            }
            return app.changeToast(settings).then(() => this);
        }
    }
    Toast.Style = ToastStyle;

    // The launch description of app.open for a target: a text is a URL when it starts with a
    // scheme and a file path otherwise; an object names one of url, path, application, reveal.
    function launchOf(target) {
        if (typeof target === "string") {
            return /^[A-Za-z][A-Za-z0-9+.-]*:/.test(target) ? { type: "url", url: target } : { type: "file", path: target };
        }
        const settings = optionsOf(target);
        if (typeof settings.type === "string") return plainValue(settings);
        if (settings.url !== undefined) return { type: "url", url: requiredText(settings.url, "open's url") };
        if (settings.path !== undefined) return { type: "file", path: requiredText(settings.path, "open's path") };
        if (settings.application !== undefined) {
            return compact({
                type: "app",
                name: requiredText(settings.application, "open's application"),
                arguments: Array.isArray(settings.arguments) ? settings.arguments.map(String) : undefined,
            });
        }
        if (settings.reveal !== undefined) {
            const paths = Array.isArray(settings.reveal) ? settings.reveal : [settings.reveal];
            return { type: "finder", paths: paths.map((path) => requiredText(path, "open's reveal")) };
        }
        throw new TypeError("open needs a URL, a path, an application or paths to reveal");
    }

    const localStorage = {
        // Every item of the extension, by key.
        allItems() {
            return call("app", "allLocalStorageItems", {}).then((items) => items || {});
        },
        // The item's value, or undefined when the key is not stored.
        getItem: rejecting((key) =>
            call("app", "getLocalStorageItem", { key: requiredText(key, "LocalStorage.getItem's key") })
        ),
        // Stores any JSON value under the key.
        setItem: rejecting((key, value) => {
            const args = { key: requiredText(key, "LocalStorage.setItem's key"), value: plainValue(value) };
            if (args.value === undefined) throw new TypeError("LocalStorage.setItem's value must be a JSON value");
            return callVoid("app", "setLocalStorageItem", args);
        }),
        removeItem: rejecting((key) =>
            callVoid("app", "removeLocalStorageItem", { key: requiredText(key, "LocalStorage.removeItem's key") })
        ),
        clear() {
            return callVoid("app", "clearLocalStorage", {});
        },
    };

    const app = {
        // Opens a URL or a file with its default application, starts an application or reveals
        // files: open("https://…"), open("~/notes.txt"), open({application: "Editor", arguments}),
        // open({reveal: ["~/a", "~/b"]}).
        open(target) {
            return new Promise((resolve) => resolve(launchOf(target))).then((launch) =>
                callVoid("app", "open", { launch: launch })
            );
        },
        // Puts a text on the clipboard; the launcher confirms it with a toast, or with a HUD after
        // closing its window when shouldCloseWindow is true.
        setClipboardContents: rejecting((options) => {
            const settings = requiredObject(options, "app.setClipboardContents's options");
            const text = requiredText(settings.text, "app.setClipboardContents's text");
            return callVoid(
                "app",
                "setClipboardContents",
                compact({
                    contents: compact({ type: "text", text: text, name: optionalText(settings.name) }),
                    shouldCloseWindow: optionalBoolean(settings.shouldCloseWindow),
                })
            );
        }),
        clearClipboardContents() {
            return callVoid("app", "clearClipboardContents", {});
        },
        // Calls onTimeout once after the milliseconds; resolves with the timer's identifier.
        setTimeout: rejecting((options) => {
            const settings = requiredObject(options, "app.setTimeout's options");
            if (typeof settings.milliseconds !== "number" || !Number.isFinite(settings.milliseconds)) {
                throw new TypeError("app.setTimeout's milliseconds must be a finite number");
            }
            const onTimeout = requiredFunction(settings.onTimeout, "app.setTimeout's onTimeout");
            return startHostTimer(settings.milliseconds, onTimeout);
        }),
        clearTimeout: rejecting((id) => {
            const timeoutId = requiredText(id, "app.clearTimeout's id");
            return callVoid("app", "clearTimeout", { id: timeoutId }).then(() => forgetHostTimer(timeoutId));
        }),
        allLocalStorageItems: localStorage.allItems,
        getLocalStorageItem: localStorage.getItem,
        setLocalStorageItem: localStorage.setItem,
        removeLocalStorageItem: localStorage.removeItem,
        clearLocalStorage: localStorage.clear,
        localStorage: localStorage,
        // Shows a toast: style "success" (the default), "failure", "animated" or "hud" (the window
        // closes and a HUD shows the title). Resolves with the Toast.
        showToast: rejecting((options) => {
            const settings = requiredObject(options, "showToast's options");
            const shown = {
                style: settings.style === undefined ? ToastStyle.Success : String(settings.style),
                title: requiredText(settings.title, "showToast's title"),
                message: optionalText(settings.message),
            };
            return call("app", "showToast", compact(shown)).then(() => new Toast(shown));
        }),
        hideToast() {
            return callVoid("app", "hideToast", {});
        },
        // Changes the current toast; what is left out stays as it is.
        changeToast(options) {
            const settings = optionsOf(options);
            return callVoid(
                "app",
                "changeToast",
                compact({
                    style: optionalText(settings.style),
                    title: optionalText(settings.title),
                    message: optionalText(settings.message),
                })
            );
        },
    };

    // ---------------------------------------------------------------------------------------------
    // fs: paths are absolute, start with "~", or lie in the command's own folder.

    // A path argument of the fs function.
    function pathOf(value, name, argument) {
        return requiredText(value, "fs." + name + "'s " + (argument || "path"));
    }

    const fs = {
        readTextFile: rejecting((path) => call("fs", "readTextFile", { path: pathOf(path, "readTextFile") })),
        // Writes the text, creating missing folders; options.append adds it at the end.
        writeTextFile: rejecting((path, data, options) => {
            const settings = optionsOf(options);
            const args = { path: pathOf(path, "writeTextFile"), data: requiredText(data, "fs.writeTextFile's data") };
            if (settings.append !== undefined) args.options = { append: Boolean(settings.append) };
            return callVoid("fs", "writeTextFile", args);
        }),
        exists: rejecting((path) => call("fs", "exists", { path: pathOf(path, "exists") }).then(Boolean)),
        // Copies a file or folder; an existing destination is replaced unless options.overwrite
        // is false.
        copy: rejecting((fromPath, toPath, options) => {
            const settings = optionsOf(options);
            const args = { fromPath: pathOf(fromPath, "copy", "fromPath"), toPath: pathOf(toPath, "copy", "toPath") };
            if (settings.overwrite !== undefined) args.options = { overwrite: Boolean(settings.overwrite) };
            return callVoid("fs", "copy", args);
        }),
        // Moves an item, replacing whatever is at the new path.
        rename: rejecting((oldPath, newPath) =>
            callVoid("fs", "rename", {
                oldPath: pathOf(oldPath, "rename", "oldPath"),
                newPath: pathOf(newPath, "rename", "newPath"),
            })
        ),
        remove: rejecting((path) => callVoid("fs", "remove", { path: pathOf(path, "remove") })),
        // Resolves with {fileType, size, creationDate, modificationDate, isFile, isDirectory,
        // isSymlink}; the dates are Date objects.
        stat: rejecting((path) =>
            call("fs", "stat", { path: pathOf(path, "stat") }).then((info) => {
                const result = Object.assign({}, info);
                for (const key of ["creationDate", "modificationDate"]) {
                    if (typeof result[key] === "number") result[key] = new Date(result[key]);
                }
                return result;
            })
        ),
        makeDirectory: rejecting((path) => callVoid("fs", "makeDirectory", { path: pathOf(path, "makeDirectory") })),
        // The names of the folder's entries.
        readDirectory: rejecting((path) =>
            call("fs", "readDirectory", { path: pathOf(path, "readDirectory") }).then((names) => names || [])
        ),
    };

    // ---------------------------------------------------------------------------------------------
    // utils

    const utils = {
        uuid() {
            return call("utils", "uuid", {});
        },
        // Exactly count new UUIDs. The launcher answers one more than the count it is asked for.
        uuids(count) {
            const wanted = Number(count);
            if (!Number.isInteger(wanted) || wanted < 0) {
                return Promise.reject(new TypeError("uuids needs a count that is a whole number of at least 0"));
            }
            if (wanted === 0) return Promise.resolve([]);
            return call("utils", "uuids", { count: wanted - 1 }).then((ids) => (ids || []).slice(0, wanted));
        },
        // Base64 of the text's UTF-8 bytes.
        base64Encode: rejecting((text) =>
            call("utils", "base64Encode", { input: requiredText(text, "utils.base64Encode's text") })
        ),
        // The UTF-8 text of Base64 data; characters outside the Base64 alphabet are skipped.
        base64Decode: rejecting((base64) =>
            call("utils", "base64Decode", { input: requiredText(base64, "utils.base64Decode's base64") })
        ),
    };

    // ---------------------------------------------------------------------------------------------
    // net

    const httpMethods = ["GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"];
    // The event functions of running requests, by request number: kept reachable until the
    // request's one event.
    const runningRequests = new Map();
    let nextRequest = 1;

    function abortError(signal) {
        if (signal && signal.reason !== undefined) return signal.reason;
        const error = new Error("The operation was aborted.");
        error.name = "AbortError";
        return error;
    }

    // The address as a failure shows it: without user name, password, query or fragment, which
    // may hold secrets.
    function shownURL(url) {
        const match = /^([a-z][a-z0-9+.-]*:\/\/)(?:[^@\/?#]*@)?([^?#]*)/i.exec(url);
        return match ? match[1] + match[2] : url.replace(/[?#].*$/, "");
    }

    // A failure of the launcher's request says why (the transport's reason, when it has one) and
    // for which address: "HTTP error: Could not connect to the server. (http://localhost:1/)".
    function requestError(error, url) {
        if (!(error instanceof Error)) return error;
        const reason = typeof error.reason === "string" && error.reason ? ": " + error.reason : "";
        error.message = error.message + reason + " (" + shownURL(url) + ")";
        return error;
    }

    // Starts one request; resolves with the response {data, headers, size, status, url, id}.
    // A method outside the six the launcher knows rejects: the launcher would send it as GET.
    function startRequest(options) {
        const settings = optionsOf(options);
        const method = settings.method === undefined ? "GET" : String(settings.method).toUpperCase();
        if (!httpMethods.includes(method)) {
            return Promise.reject(new TypeError("Unsupported HTTP method: " + settings.method));
        }
        if (settings.url === undefined || settings.url === null) {
            return Promise.reject(new TypeError("An HTTP request needs a URL"));
        }
        if (typeof settings.url !== "string") {
            return Promise.reject(new TypeError("An HTTP request's url must be a text"));
        }
        const args = { method: method, url: settings.url };
        if (settings.headers !== undefined) args.headers = headerObject(settings.headers);
        if (settings.json !== undefined) args.body = { type: "json", data: plainValue(settings.json) };
        else if (settings.body !== undefined && settings.body !== null) args.body = { type: "text", data: String(settings.body) };
        const signal = settings.signal;
        if (signal && signal.aborted) return Promise.reject(abortError(signal));

        return new Promise((resolve, reject) => {
            const key = nextRequest++;
            let id;
            let done = false;
            const finish = (settle, value) => {
                if (done) return;
                done = true;
                runningRequests.delete(key);
                if (signal) signal.removeEventListener("abort", onAbort);
                settle(value);
            };
            const onAbort = () => {
                finish(reject, abortError(signal));
                if (id !== undefined) net.cancelHTTPRequest(id).catch(() => {});
            };
            const onEvent = (event) => {
                if (event.error) finish(reject, requestError(event.error, args.url));
                else if (event.type === "dataTask") finish(resolve, Object.assign({}, event.data, { id: id }));
            };
            runningRequests.set(key, onEvent);
            if (signal) signal.addEventListener("abort", onAbort);
            call("net", "resumeHTTPRequest", args, { info: { request: key }, onEvent: onEvent }).then(
                (answer) => {
                    id = answer && answer.id;
                    if (done && signal && signal.aborted && id !== undefined) net.cancelHTTPRequest(id).catch(() => {});
                },
                (error) => finish(reject, requestError(error, args.url))
            );
        });
    }

    const net = {
        // Sends an HTTP request: {method, url, headers, body (a text), json (any JSON value),
        // signal}. Resolves with {data, headers, size, status, url, id} whatever the status;
        // rejects when the request fails or the signal aborts it.
        resumeHTTPRequest: startRequest,
        cancelHTTPRequest: rejecting((id) =>
            callVoid("net", "cancelHTTPRequest", { id: requiredText(id, "net.cancelHTTPRequest's id") })
        ),
    };

    // ---------------------------------------------------------------------------------------------
    // Timers of the launcher. Each host timer has its own callback slot, freed by its one event.

    // Starts one timer of the launcher; resolves with its identifier. The function is kept
    // reachable until the timer fires or is cleared.
    const hostTimers = new Map();
    // The key in hostTimers of each launcher's identifier, once known.
    const hostTimerKeys = new Map();
    let nextHostTimer = 1;
    function startHostTimer(milliseconds, onTimeout) {
        const key = nextHostTimer++;
        let timeoutId;
        const onEvent = (event) => {
            hostTimers.delete(key);
            if (timeoutId !== undefined) hostTimerKeys.delete(timeoutId);
            if (!event.error) return onTimeout();
        };
        hostTimers.set(key, onEvent);
        const delay = Math.max(0, Math.floor(Number(milliseconds) || 0));
        return call("app", "setTimeout", { milliseconds: delay }, { info: { timer: key }, onEvent: onEvent }).then(
            (id) => {
                // Not when it fired before its identifier came.
                if (hostTimers.has(key)) {
                    timeoutId = id;
                    hostTimerKeys.set(id, key);
                }
                return id;
            }
        );
    }

    // A cleared timer never fires: its function need not be kept any more.
    function forgetHostTimer(timeoutId) {
        const key = hostTimerKeys.get(timeoutId);
        if (key === undefined) return;
        hostTimerKeys.delete(timeoutId);
        hostTimers.delete(key);
    }

    // The global timers: numbers handed out at once, the launcher's identifiers learnt later.
    const timers = new Map();
    let nextTimer = 1;

    // Starts the launcher's timer for the next run of a global timer. The launcher's identifier
    // arrives with the answer, possibly after the timer fired already.
    function schedule(timer) {
        const run = { hostId: undefined, fired: false };
        timer.run = run;
        startHostTimer(timer.delay, () => {
            run.fired = true;
            if (timers.get(timer.id) !== timer || timer.run !== run) return;
            if (timer.repeat) schedule(timer);
            else timers.delete(timer.id);
            timer.callback.apply(undefined, timer.args);
        }).then(
            (hostId) => {
                if (run.fired) return;
                run.hostId = hostId;
                // Cleared before its identifier was known.
                if (timers.get(timer.id) !== timer) app.clearTimeout(hostId).catch(() => {});
            },
            () => {
                if (timer.run === run) timers.delete(timer.id);
            }
        );
    }

    function startTimer(callback, delay, args, repeat) {
        if (typeof callback !== "function") throw new TypeError("The timer's callback must be a function");
        const milliseconds = Math.max(repeat ? 1 : 0, Math.floor(Number(delay) || 0));
        const timer = { id: nextTimer++, callback: callback, args: args, delay: milliseconds, repeat: repeat };
        timers.set(timer.id, timer);
        schedule(timer);
        return timer.id;
    }

    function stopTimer(id) {
        const timer = timers.get(id);
        if (!timer) return;
        timers.delete(id);
        if (timer.run.hostId !== undefined && !timer.run.fired) app.clearTimeout(timer.run.hostId).catch(() => {});
    }

    // ---------------------------------------------------------------------------------------------
    // fetch, Headers, Response, AbortController

    class Headers {
        constructor(init) {
            this._entries = new Map();
            if (init instanceof Headers) init.forEach((value, name) => this.append(name, value));
            else if (Array.isArray(init)) init.forEach((pair) => this.append(pair[0], pair[1]));
            else if (init && typeof init === "object") Object.keys(init).forEach((name) => this.append(name, init[name]));
        }
        append(name, value) {
            const key = String(name).toLowerCase();
            const present = this._entries.get(key);
            this._entries.set(key, present === undefined ? String(value) : present + ", " + String(value));
        }
        set(name, value) {
            this._entries.set(String(name).toLowerCase(), String(value));
        }
        get(name) {
            const value = this._entries.get(String(name).toLowerCase());
            return value === undefined ? null : value;
        }
        has(name) {
            return this._entries.has(String(name).toLowerCase());
        }
        delete(name) {
            this._entries.delete(String(name).toLowerCase());
        }
        forEach(callback, thisArg) {
            for (const [name, value] of this.entries()) callback.call(thisArg, value, name, this);
        }
        *entries() {
            yield* Array.from(this._entries.entries()).sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
        }
        *keys() {
            for (const entry of this.entries()) yield entry[0];
        }
        *values() {
            for (const entry of this.entries()) yield entry[1];
        }
        [Symbol.iterator]() {
            return this.entries();
        }
    }

    // The header fields of a request as a plain object of texts.
    function headerObject(headers) {
        const result = {};
        new Headers(headers).forEach((value, name) => {
            result[name] = value;
        });
        return result;
    }

    class Response {
        constructor(body, init) {
            const settings = optionsOf(init);
            this.status = settings.status === undefined ? 200 : Number(settings.status);
            this.statusText = settings.statusText === undefined ? "" : String(settings.statusText);
            this.headers = new Headers(settings.headers);
            this.url = settings.url === undefined ? "" : String(settings.url);
            this._body = body === undefined || body === null ? "" : String(body);
            this.bodyUsed = false;
        }
        get ok() {
            return this.status >= 200 && this.status <= 299;
        }
        text() {
            if (this.bodyUsed) return Promise.reject(new TypeError("The body has already been read"));
            this.bodyUsed = true;
            return Promise.resolve(this._body);
        }
        json() {
            return this.text().then((text) => JSON.parse(text));
        }
    }

    class AbortSignal {
        constructor() {
            this.aborted = false;
            this.reason = undefined;
            this.onabort = null;
            this._listeners = [];
        }
        addEventListener(type, listener) {
            if (type === "abort" && typeof listener === "function" && !this._listeners.includes(listener)) {
                this._listeners.push(listener);
            }
        }
        removeEventListener(type, listener) {
            if (type === "abort") this._listeners = this._listeners.filter((item) => item !== listener);
        }
        throwIfAborted() {
            if (this.aborted) throw this.reason;
        }
        _abort(reason) {
            if (this.aborted) return;
            this.aborted = true;
            this.reason = reason === undefined ? abortError() : reason;
            const event = { type: "abort", target: this };
            if (typeof this.onabort === "function") this.onabort(event);
            for (const listener of this._listeners.slice()) listener.call(this, event);
        }
        static abort(reason) {
            const controller = new AbortController();
            controller.abort(reason);
            return controller.signal;
        }
        static timeout(milliseconds) {
            const controller = new AbortController();
            global.setTimeout(() => {
                const error = new Error("The operation timed out.");
                error.name = "TimeoutError";
                controller.abort(error);
            }, milliseconds);
            return controller.signal;
        }
    }

    class AbortController {
        constructor() {
            this.signal = new AbortSignal();
        }
        abort(reason) {
            this.signal._abort(reason);
        }
    }

    // A subset of the web's fetch over the launcher's HTTP requests: input is a URL text or an
    // object with "url"; init holds method, headers, body (a text, or a plain object or array
    // sent as JSON) and signal.
    function fetch(input, init) {
        const settings = optionsOf(init);
        const url = input !== null && typeof input === "object" ? input.url : input;
        if (typeof url !== "string") {
            return Promise.reject(new TypeError("fetch's input must be a URL text or an object with a url"));
        }
        const request = { method: settings.method, url: url, headers: settings.headers, signal: settings.signal };
        const body = settings.body;
        if (isPlainObject(body) || Array.isArray(body)) {
            request.json = body;
            const headers = new Headers(settings.headers);
            if (!headers.has("content-type")) headers.set("content-type", "application/json");
            request.headers = headers;
        } else if (body !== undefined && body !== null) {
            request.body = body;
        }
        return startRequest(request).then(
            (response) =>
                new Response(response.data, { status: response.status, headers: response.headers, url: response.url })
        );
    }

    // ---------------------------------------------------------------------------------------------
    // console

    const kInspectDepth = 2;
    const kInspectItems = 100;

    function quotedText(text) {
        return "'" + text.replace(/\\/g, "\\\\").replace(/'/g, "\\'").replace(/\n/g, "\\n") + "'";
    }

    function keyText(key) {
        return /^[A-Za-z_$][A-Za-z0-9_$]*$/.test(key) ? key : quotedText(key);
    }

    function errorText(error) {
        const head = String(error.name || "Error") + ": " + String(error.message);
        return typeof error.stack === "string" && error.stack ? head + "\n" + error.stack : head;
    }

    // A value as console shows it: texts in quotes inside containers, arrays, objects, maps and
    // sets with their members to a small depth, errors with their stack, cycles marked.
    function inspect(value, depth, seen) {
        switch (typeof value) {
            case "string":
                return depth === 0 ? value : quotedText(value);
            case "number":
                return Object.is(value, -0) ? "-0" : String(value);
            case "bigint":
                return String(value) + "n";
            case "function": {
                const name = value.name ? ": " + value.name : " (anonymous)";
                return /^class[\s{]/.test(Function.prototype.toString.call(value)) ? "[class" + (value.name ? " " + value.name : "") + "]" : "[Function" + name + "]";
            }
            case "object":
                break;
            default:
                return String(value);
        }
        if (value === null) return "null";
        if (seen.includes(value)) return "[Circular]";
        if (value instanceof Error) return depth === 0 ? errorText(value) : "[" + String(value.name || "Error") + ": " + String(value.message) + "]";
        if (value instanceof Date) return isNaN(value.getTime()) ? "Invalid Date" : value.toISOString();
        if (value instanceof RegExp) return String(value);
        if (value instanceof Promise) return "Promise {}";
        const nested = seen.concat([value]);
        const member = (item) => inspect(item, depth + 1, nested);
        const list = (prefix, items, total) => {
            if (total === 0) return prefix + (prefix.endsWith("{") ? "}" : "]");
            const close = prefix.endsWith("{") ? " }" : " ]";
            const more = total > items.length ? ", ... " + (total - items.length) + " more item" + (total - items.length === 1 ? "" : "s") : "";
            return prefix + " " + items.join(", ") + more + close;
        };
        if (Array.isArray(value) || ArrayBuffer.isView(value)) {
            const kind = Array.isArray(value) ? "" : value.constructor.name + "(" + value.length + ") ";
            if (depth >= kInspectDepth + 1 && Array.isArray(value)) return "[Array]";
            const shown = Array.prototype.slice.call(value, 0, kInspectItems).map(member);
            return list(kind + "[", shown, value.length);
        }
        if (value instanceof Map || value instanceof Set) {
            const name = value instanceof Map ? "Map" : "Set";
            if (depth >= kInspectDepth + 1) return "[" + name + "]";
            const shown = [];
            for (const entry of value) {
                if (shown.length === kInspectItems) break;
                shown.push(value instanceof Map ? member(entry[0]) + " => " + member(entry[1]) : member(entry));
            }
            return list(name + "(" + value.size + ") {", shown, value.size);
        }
        const prototype = Object.getPrototypeOf(value);
        const constructorName = prototype === null ? "[Object: null prototype]" : prototype.constructor && prototype.constructor.name;
        const prefix = constructorName && constructorName !== "Object" ? constructorName + " {" : "{";
        if (depth >= kInspectDepth + 1) return "[" + (constructorName && constructorName !== "Object" ? constructorName : "Object") + "]";
        const keys = Object.keys(value);
        const shown = keys.slice(0, kInspectItems).map((key) => keyText(key) + ": " + member(value[key]));
        return list(prefix, shown, keys.length);
    }

    // What one argument of console shows; a value whose inspection throws (a getter or a proxy
    // that throws) shows as such instead of failing the log.
    function inspected(value) {
        return printed(value, () => inspect(value, 0, []));
    }

    // The text that the body makes of the value, or what says that it could not be made.
    function printed(value, body) {
        const text = attempt(body);
        return typeof text === "string" ? text : "[unprintable " + typeof value + "]";
    }

    // console's arguments as one text, as other JavaScript runtimes format them: a first text's
    // %s, %d, %i, %f, %j, %o, %O and %c take the arguments that follow it and %% is a percent
    // sign; the other arguments follow, separated by spaces.
    function formatLogArguments(args) {
        const items = Array.from(args);
        const parts = [];
        let next = 0;
        if (typeof items[0] === "string" && items.length > 1) {
            next = 1;
            parts.push(
                items[0].replace(/%([sdifjoOc%])/g, (match, letter) => {
                    if (letter === "%") return "%";
                    if (next >= items.length) return match;
                    const value = items[next++];
                    return printed(value, () => {
                        switch (letter) {
                            case "s":
                                return typeof value === "object" && value !== null ? inspected(value) : typeof value === "bigint" ? value + "n" : String(value);
                            case "d":
                            case "i": {
                                if (typeof value === "bigint") return value + "n";
                                if (typeof value === "object" || typeof value === "symbol") return "NaN";
                                const number = Number(value);
                                return String(letter === "i" ? Math.trunc(number) : number);
                            }
                            case "f":
                                return typeof value === "symbol" ? "NaN" : String(parseFloat(value));
                            case "j": {
                                const text = JSON.stringify(value);
                                return text === undefined ? "undefined" : text;
                            }
                            case "c":
                                return "";
                            default:
                                return inspected(value);
                        }
                    });
                })
            );
        }
        for (; next < items.length; next++) parts.push(inspected(items[next]));
        return parts.join(" ");
    }

    function logger(level) {
        return function () {
            const message = arguments.length === 0 ? [] : [formatLogArguments(arguments)];
            debug.log({ level: level, message: message }).catch(() => {});
        };
    }
    const console = {
        log: logger("debug"),
        debug: logger("debug"),
        info: logger("info"),
        warn: logger("warn"),
        error: logger("error"),
    };

    // ---------------------------------------------------------------------------------------------
    // Views
    //
    // Builders return descriptions; rendering turns a description into the tree that the launcher
    // reads. Every node gets "kind", "nodeId" and "path" (its JSON Pointer in the document
    // {"root": tree}); every handler becomes a callback identifier, the type of the events that
    // reach the command for it. All events of all renders arrive through one keep-alive callback
    // and are routed to the handlers of the newest render, so an event from an older tree reaches
    // the newest handler of the same identifier. Identifiers are made from stable node identities
    // (a list item's id, say), not from positions, so that they stay the same across renders.

    class ViewNode {
        constructor(kind, props) {
            this.kind = kind;
            this.props = props;
        }
    }

    class ActionPanelDescription {
        constructor(title, sections) {
            this.title = title;
            this.sections = sections;
        }
    }

    class ActionDescription {
        constructor(props) {
            this.props = props;
        }
    }

    // The present entries of a list of children: false, null and undefined are left out so that
    // conditions can stand in a list. Most lists hold none of them (an action panel's actions, a
    // long list's items): those are copied whole, without a function called for each entry.
    function present(list) {
        if (!Array.isArray(list)) return list === undefined || list === null || list === false ? [] : [list];
        const length = list.length;
        let index = 0;
        for (; index < length; index++) {
            const item = list[index];
            if (item === undefined || item === null || item === false) break;
        }
        return index === length ? arraySlice.call(list) : list.filter(isPresent);
    }

    function isPresent(item) {
        return item !== undefined && item !== null && item !== false;
    }

    const arraySlice = Array.prototype.slice;

    function viewBuilder(kind, check) {
        return function (props) {
            const settings = Object.assign({}, optionsOf(props));
            if (check) check(settings);
            return new ViewNode(kind, settings);
        };
    }

    function needs(key, what) {
        return (settings) => {
            settings[key] = requiredText(settings[key], what);
        };
    }

    const List = viewBuilder("listView");
    List.Section = viewBuilder("listViewSection");
    List.Item = viewBuilder("listViewItem", (settings) => {
        settings.id = requiredText(settings.id, "A list item's id");
        settings.title = requiredText(settings.title, "A list item's title");
    });
    const Detail = viewBuilder("detailView");
    const Form = viewBuilder("formView");
    Form.TextField = viewBuilder("formViewTextField", needs("id", "A text field's id"));
    Form.TextArea = viewBuilder("formViewTextArea", needs("id", "A text area's id"));
    Form.Checkbox = viewBuilder("formViewCheckbox", (settings) => {
        settings.id = requiredText(settings.id, "A checkbox's id");
        settings.checkboxTitle = requiredText(
            settings.checkboxTitle === undefined ? settings.label : settings.checkboxTitle,
            "A checkbox's checkboxTitle"
        );
    });
    Form.Dropdown = viewBuilder("formViewDropdown", needs("id", "A dropdown's id"));
    Form.Button = viewBuilder("formViewButton", (settings) => {
        settings.buttonTitle = requiredText(
            settings.buttonTitle === undefined ? settings.title : settings.buttonTitle,
            "A button's buttonTitle"
        );
    });
    Form.Separator = viewBuilder("formViewSeparator");
    Form.TokenEditor = viewBuilder("formViewTokenEditor", needs("id", "A token editor's id"));
    Form.DatePicker = viewBuilder("formViewDatePicker", needs("id", "A date picker's id"));
    const CommandView = viewBuilder("commandView");

    // An action panel: {title, sections} or, for one untitled section, {title, items}.
    function ActionPanel(props) {
        const settings = optionsOf(props);
        const sections =
            settings.sections !== undefined ? present(settings.sections) : [actionSection(undefined, settings.items)];
        return new ActionPanelDescription(optionalText(settings.title), sections);
    }
    ActionPanel.Section = function (props) {
        const settings = optionsOf(props);
        return actionSection(settings.title, settings.items);
    };

    function actionSection(title, items) {
        return { title: optionalText(title), items: present(items) };
    }

    // One action: {id, title, icon, shortcut: {modifiers, key}, onAction, submenu,
    // submenuFilterType}. submenu is an action panel, or a function of the search text that
    // returns one (or a promise of one).
    function Action(props) {
        const settings = Object.assign({}, optionsOf(props));
        settings.title = requiredText(settings.title, "An action's title");
        return new ActionDescription(settings);
    }

    const arrayPrototype = Array.prototype;
    const prototypeOf = Object.getPrototypeOf;

    // The sources of the panels that are built when the launcher asks for them, by owner. A list's
    // items add theirs in bulk, unindexed: a long list has thousands, most of which nobody opens,
    // so they join the table only when a request first looks an owner up.
    class PanelSources {
        constructor() {
            this.byOwner = new Map();
            this.itemOwners = [];
            this.itemSources = [];
        }
        set(owner, source) {
            this.byOwner.set(owner, source);
        }
        // An item's panel: its owner is unique among all owners of the render (see listItemMembers).
        addItem(owner, source) {
            this.itemOwners.push(owner);
            this.itemSources.push(source);
        }
        get(owner) {
            return this.indexed().get(owner);
        }
        has(owner) {
            return this.indexed().has(owner);
        }
        indexed() {
            const owners = this.itemOwners;
            if (owners.length !== 0) {
                const sources = this.itemSources;
                for (let index = 0; index < owners.length; index++) this.byOwner.set(owners[index], sources[index]);
                this.itemOwners = [];
                this.itemSources = [];
            }
            return this.byOwner;
        }
    }

    // Builds one render: the handlers by callback identifier, and the node identifiers in use.
    class RenderContext {
        constructor(handlers, panels) {
            this.handlers = handlers;
            // The sources of the panels that are built when asked for, by owner.
            this.panels = panels;
            this.taken = new Set();
            this.nodeIds = new Set();
            // The identities of the list items with a node identifier made from one; their
            // identifiers ("listViewItem:" and the identity) are nobody else's, so the items are
            // checked among themselves, without making each identifier to look it up.
            this.itemIds = new Set();
            // Whether the tree holds plain data only (see __KolvaneAPI__): the tree's own objects
            // are, and so are the command's values that leaf() and list() have passed.
            this.plainData = true;
        }
        // A value of the command's, taken into the tree as it is.
        leaf(value) {
            if (value !== undefined && value !== null && typeof value !== "string" && typeof value !== "boolean") {
                // A finite number less itself is 0; NaN and the infinities give NaN.
                if (typeof value !== "number" || value - value !== 0) this.plainData = false;
            }
            return value;
        }
        // A list of the tree made from one of the command's (map and filter make theirs of the
        // same kind as it): an ordinary array, or the tree is not plain data.
        list(array) {
            if (prototypeOf(array) !== arrayPrototype) this.plainData = false;
            return array;
        }
        // The callback identifier of a handler, or undefined when there is none. Made from base;
        // a base already used in this pass gets a counter.
        handler(base, fn) {
            if (typeof fn !== "function") return undefined;
            let id = base;
            for (let counter = 2; this.taken.has(id); counter++) id = base + "~" + counter;
            this.taken.add(id);
            this.handlers.set(id, fn);
            return id;
        }
        // The node's identifier: made from its kind and identity when it has one that is not
        // taken yet, else its path.
        nodeId(kind, identity, path) {
            if (kind === "listViewItem" && identity !== undefined) {
                // The identity as the identifier's text has it.
                const key = typeof identity === "string" ? identity : "" + identity;
                if (!this.itemIds.has(key)) {
                    this.itemIds.add(key);
                    return "listViewItem:" + key;
                }
            } else if (identity !== undefined) {
                const id = kind + ":" + identity;
                if (!this.nodeIds.has(id)) {
                    this.nodeIds.add(id);
                    return id;
                }
            }
            this.nodeIds.add(path);
            return path;
        }
    }

    // The escaped form of one JSON Pointer segment.
    function pointerSegment(key) {
        return String(key).replace(/~/g, "~0").replace(/\//g, "~1");
    }

    // The icon of an item: a text is image data; an object may have imageData, darkImageData and
    // mask ("circle", "roundedRectangle").
    function iconOf(icon) {
        if (icon === undefined || icon === null) return undefined;
        if (typeof icon === "string") return { imageData: icon };
        const settings = optionsOf(icon);
        return compact({
            imageData: optionalText(settings.imageData),
            darkImageData: optionalText(settings.darkImageData),
            options: settings.mask === undefined ? undefined : { mask: String(settings.mask) },
        });
    }

    function shortcutOf(shortcut, context) {
        if (shortcut === undefined || shortcut === null) return undefined;
        const settings = optionsOf(shortcut);
        return {
            modifiers: Array.isArray(settings.modifiers) ? context.list(settings.modifiers.map(String)) : [],
            key: requiredText(settings.key, "A shortcut's key"),
        };
    }

    // The launcher's form of an action panel. owner prefixes the callback identifiers of its
    // actions.
    function panelOf(panel, owner, context) {
        if (panel === undefined || panel === null) return undefined;
        const description = panel instanceof ActionPanelDescription ? panel : ActionPanel(panel);
        return compact({
            title: context.leaf(description.title),
            sections: context.list(description.sections.map((section, sectionIndex) => {
                const items = context.list(present(section.items).map((action, itemIndex) => {
                    const props = action instanceof ActionDescription ? action.props : Action(action).props;
                    const where =
                        owner +
                        "/" +
                        (props.id !== undefined ? "action:" + String(props.id) : sectionIndex + "/" + itemIndex);
                    return actionOf(props, where, context);
                }));
                return compact({ title: optionalText(section.title), items: items });
            })),
        });
    }

    function actionOf(props, where, context) {
        const onAction = props.onAction;
        const submenu = props.submenu;
        return compact({
            id: optionalText(props.id),
            title: context.leaf(props.title),
            icon: iconOf(props.icon),
            shortcut: shortcutOf(props.shortcut, context),
            onAction: context.handler(where + "#onAction", typeof onAction === "function" ? (text) => onAction(text) : undefined),
            submenu: context.handler(where + "#submenu", lazyPanel(submenu, where + "#submenu", context)),
            submenuFilterType: optionalText(props.submenuFilterType),
        });
    }

    // The handler of a request for an action panel (an item's actions, a submenu, a dropdown's
    // menu). The panel is built when the launcher asks for it, from the newest render's source:
    // a panel, or a function of the request's data that returns one. Its actions' handlers then
    // join the newest render's handlers.
    function lazyPanel(source, owner, context) {
        if (source === undefined || source === null) return undefined;
        context.panels.set(owner, source);
        return (data) => buildPanel(owner, data);
    }

    function buildPanel(owner, data) {
        const source = views.panels.get(owner);
        if (source === undefined) return Promise.resolve(undefined);
        views.panelData.set(owner, data);
        return new Promise((resolve) => resolve(typeof source === "function" ? source(data) : source)).then(
            (panel) => panelOf(panel, owner, new RenderContext(views.handlers, views.panels))
        );
    }

    // The handler of an event type. An action of a panel that was asked for before the newest
    // render is not among its handlers yet: the panels that hold it are built again from the
    // newest render, with the data of their last request, outermost first.
    function resolveHandler(type) {
        const handler = views.handlers.get(type);
        if (handler !== undefined) return handler;
        // A list item's actions: the owner of a panel is its handler's identifier.
        if (views.panels.has(type)) return (data) => buildPanel(type, data);
        const owners = [];
        for (let at = type.indexOf("/", 1); at > 0; at = type.indexOf("/", at + 1)) owners.push(type.slice(0, at));
        if (!owners.some((owner) => views.panels.has(owner))) return undefined;
        return (data) => {
            const built = new Set();
            const next = () => {
                const found = views.handlers.get(type);
                if (found !== undefined) return found(data);
                const owner = owners.find((candidate) => views.panels.has(candidate) && !built.has(candidate));
                if (owner === undefined) return undefined;
                built.add(owner);
                return buildPanel(owner, views.panelData.get(owner)).then(next);
            };
            return next();
        };
    }

    // The node kinds: for each, the keys of the tree made from a builder's props.
    const nodeWriters = {
        commandView(props, node, context) {
            const body = present(props.body !== undefined ? props.body : props.views);
            const tags = body.map((child, index) => {
                const tag = child instanceof ViewNode && child.props.tag !== undefined ? child.props.tag : index;
                return String(tag);
            });
            node.body = context.list(
                body.map((child, index) => writeNode(child, node.path + "/body/" + index, context, { tag: tags[index] }))
            );
            const remembered = views.selectedView !== undefined && tags.includes(views.selectedView) ? views.selectedView : undefined;
            const selected = props.selectedView !== undefined ? String(props.selectedView) : remembered !== undefined ? remembered : tags[0];
            const onChange = props.onSelectedViewChange;
            node.selectedView = {
                value: selected === undefined ? "" : selected,
                id: context.handler(node.nodeId + "#selectedView", (tag) => {
                    views.selectedView = tag;
                    if (typeof onChange === "function") return onChange(tag);
                }),
            };
            const onStatusChange = props.onStatusChange;
            node.onStatusChange = context.handler(node.nodeId + "#onStatusChange", onStatusChange);
        },
        listView(props, node, context) {
            navigation(props, node, context);
            node.searchBarHidden = optionalBoolean(props.searchBarHidden);
            node.searchBarPlaceholder = optionalText(props.searchBarPlaceholder);
            node.throttlingEnabled = optionalBoolean(props.throttlingEnabled);
            node.onSearchTextChange = context.handler(node.nodeId + "#onSearchTextChange", props.onSearchTextChange);
            const sections =
                props.sections !== undefined
                    ? present(props.sections)
                    : props.items !== undefined
                      ? [List.Section({ id: "items", items: props.items })]
                      : [];
            node.sections = context.list(
                sections.map((section, index) => writeNode(section, node.path + "/sections/" + index, context, { index: index }))
            );
            const onSelectItem = props.onSelectItem;
            node.onSelectItem = context.handler(node.nodeId + "#onSelectItem", onSelectItem);
            if (props.selectedItemId !== undefined) {
                node.selectedItemId = compact({
                    value: optionalText(props.selectedItemId),
                    id: context.handler(node.nodeId + "#selectedItemId", (id) => {
                        views.selectedItemId = id;
                    }),
                });
            }
        },
        listViewSection(props, node, context, extra) {
            node.id = props.id !== undefined ? String(props.id) : String(extra.index);
            node.title = optionalText(props.title);
            node.subtitle = optionalText(props.subtitle);
            const items = present(props.items);
            const written = [];
            const base = node.path + "/items/";
            for (let index = 0; index < items.length; index++) {
                const item = items[index];
                written.push(
                    item instanceof ViewNode && item.kind === "listViewItem" && typeof item.props.id === "string"
                        ? writeListItem(item.props, base + index, context)
                        : writeNode(item, base + index, context)
                );
            }
            node.items = written;
        },
        listViewItem(props, node, context) {
            node.id = context.leaf(props.id);
            node.title = context.leaf(props.title);
            listItemMembers(props, node, context);
        },
        detailView(props, node, context) {
            navigation(props, node, context);
            node.markdown = optionalText(props.markdown);
        },
        formView(props, node, context) {
            navigation(props, node, context);
            node.submitTitle = optionalText(props.submitTitle);
            node.items = context.list(
                present(props.items).map((item, index) => writeNode(item, node.path + "/items/" + index, context))
            );
            const onSubmit = props.onSubmit;
            node.onSubmit = context.handler(node.nodeId + "#onSubmit", onSubmit);
        },
        formViewTextField: valueItem,
        formViewTextArea: valueItem,
        formViewCheckbox(props, node, context) {
            valueItem(props, node, context);
            node.checkboxTitle = context.leaf(props.checkboxTitle);
            node.onChange = context.handler(node.nodeId + "#onChange", props.onChange);
        },
        formViewDropdown(props, node, context) {
            valueItem(props, node, context);
            let menu = props.menu;
            if (menu === undefined && Array.isArray(props.options)) menu = dropdownOptions(props);
            node.menu = context.handler(node.nodeId + "#menu", lazyPanel(menu, node.nodeId + "#menu", context));
            node.menuFilterType = optionalText(props.menuFilterType);
        },
        formViewButton(props, node, context) {
            node.title = props.buttonTitle === props.title ? undefined : optionalText(props.title);
            node.buttonTitle = context.leaf(props.buttonTitle);
            node.description = optionalText(props.description);
            node.onAction = context.handler(node.nodeId + "#onAction", props.onAction);
        },
        formViewSeparator() {},
        formViewTokenEditor(props, node, context) {
            valueItem(props, node, context);
            node.suggestions = context.handler(node.nodeId + "#suggestions", tokenSuggestions(props.suggestions));
        },
        formViewDatePicker(props, node, context) {
            valueItem(props, node, context);
            node.dateFormat = optionalText(props.dateFormat);
        },
    };

    // A list item whose id is a text, as List.Item makes them: what writeNode writes of it, in one
    // function, since a list may have thousands of items.
    function writeListItem(props, path, context) {
        const id = props.id;
        const node = { kind: "listViewItem", nodeId: context.nodeId("listViewItem", id, path), path: path };
        const tag = props.tag;
        if (tag !== undefined) node.tag = String(tag);
        node.id = id;
        const title = props.title;
        node.title = typeof title === "string" ? title : context.leaf(title);
        listItemMembers(props, node, context);
        return title === undefined ? compact(node) : node;
    }

    // An item's members after its id and title: only those that have a value, so that the node
    // needs no compacting.
    function listItemMembers(props, node, context) {
        const subtitle = props.subtitle;
        if (subtitle !== undefined && subtitle !== null) node.subtitle = String(subtitle);
        const icon = props.icon;
        if (icon !== undefined && icon !== null) node.icon = iconOf(icon);
        const accessoryTitle = props.accessoryTitle;
        if (accessoryTitle !== undefined && accessoryTitle !== null) node.accessoryTitle = String(accessoryTitle);
        const accessoryIcon = props.accessoryIcon;
        if (accessoryIcon !== undefined && accessoryIcon !== null) node.accessoryIcon = iconOf(accessoryIcon);
        const index = props.index;
        if (index !== undefined && index !== null) node.index = String(index);
        // The panel's callback identifier is its owner: no other handler's ends in "#actions",
        // and the node identifiers of one render differ. So the item needs neither a handler
        // of its own nor a place among the taken identifiers: resolveHandler builds the panel
        // from its owner when the launcher asks.
        const actions = props.actions;
        if (actions !== undefined && actions !== null) {
            const owner = node.nodeId + "#actions";
            context.panels.addItem(owner, actions);
            node.actions = owner;
        }
    }

    function navigation(props, node, context) {
        node.navigationTitle = optionalText(props.navigationTitle);
        node.isLoading = optionalBoolean(props.isLoading);
        node.actions = panelOf(props.actions, node.nodeId + "#actions", context);
    }

    // The keys that the items holding a value share.
    function valueItem(props, node, context) {
        node.id = context.leaf(props.id);
        node.title = optionalText(props.title);
        node.placeholder = optionalText(props.placeholder);
        node.storeValue = optionalBoolean(props.storeValue);
        // A value of another kind may hold what its JSON text would not (an invalid date's NaN).
        if (props.value !== undefined) node.value = plainValue(context.leaf(props.value));
    }

    // A dropdown's options [{title, value}] as a menu whose actions call onChange(value).
    function dropdownOptions(props) {
        const onChange = props.onChange;
        return ActionPanel({
            items: props.options.map((option) => {
                const settings = optionsOf(option);
                const value = settings.value === undefined ? settings.title : settings.value;
                return Action({
                    id: String(value),
                    title: settings.title === undefined ? String(value) : settings.title,
                    icon: settings.icon,
                    onAction: () => {
                        if (typeof onChange === "function") return onChange(value);
                    },
                });
            }),
        });
    }

    // The handler of a token editor's suggestions: a function of the typed text that returns
    // tokens (or a promise of them), or a list of tokens filtered by the text.
    function tokenSuggestions(source) {
        if (source === undefined || source === null) return undefined;
        const find =
            typeof source === "function"
                ? source
                : (text) => {
                      const wanted = String(text || "").toLowerCase();
                      return present(source).filter((token) => String(token.title).toLowerCase().includes(wanted));
                  };
        return (text) =>
            Promise.resolve(find(text)).then((tokens) =>
                present(tokens).map((token) => {
                    const settings = optionsOf(token);
                    const style = compact({ badgeColor: optionalText(settings.badgeColor), icon: iconOf(settings.icon) });
                    return compact({
                        id: requiredText(settings.id, "A token's id"),
                        title: requiredText(settings.title, "A token's title"),
                        style: Object.keys(style).length ? style : undefined,
                    });
                })
            );
    }

    // One node of the tree at path.
    function writeNode(description, path, context, extra) {
        if (!(description instanceof ViewNode)) {
            throw new TypeError("Expected a view at " + path + ", found " + logText(description));
        }
        const props = description.props;
        const settings = extra || noSettings;
        const identity =
            description.kind === "listViewSection" || description.kind === "listViewItem" || "id" in props
                ? props.id
                : undefined;
        const node = {
            kind: context.leaf(description.kind),
            nodeId: context.nodeId(description.kind, identity, path),
            path: path,
        };
        const tag = props.tag !== undefined ? props.tag : settings.tag;
        if (tag !== undefined) node.tag = String(tag);
        nodeWriters[description.kind](props, node, context, settings);
        // A list item's writer sets its other members only when they have a value.
        if (node.kind === "listViewItem" && node.id !== undefined && node.title !== undefined) return node;
        for (const key in node) {
            if (node[key] === undefined) return compact(node);
        }
        return node;
    }

    const noSettings = Object.freeze({});

    // ---------------------------------------------------------------------------------------------
    // Patches: RFC 6902 operations from one document to the next.

    // A key for each element when every element is a node with a stable identity (one not made
    // from its path) and no two share one; else null, and the arrays are compared by position.
    function elementKeys(list) {
        const keys = [];
        const seen = new Set();
        for (const element of list) {
            const key = isPlainObject(element) && typeof element.nodeId === "string" ? element.nodeId : undefined;
            if (key === undefined || key.startsWith("/") || seen.has(key)) return null;
            seen.add(key);
            keys.push(key);
        }
        return keys;
    }

    function sameNodesByPosition(before, after) {
        if (before.length !== after.length) return false;
        for (let index = 0; index < after.length; index++) {
            const was = before[index];
            const now = after[index];
            if (!isPlainObject(was) || !isPlainObject(now)) return false;
            const key = now.nodeId;
            if (typeof key !== "string" || was.nodeId !== key) return false;
        }
        return true;
    }

    function diffValues(before, after, path, operations) {
        if (before === after) return;
        if (Array.isArray(before) && Array.isArray(after)) return diffLists(before, after, path, operations);
        if (isPlainObject(before) && isPlainObject(after)) return diffObjects(before, after, path, operations);
        operations.push({ op: "replace", path: path, value: after });
    }

    const hasOwn = Object.prototype.hasOwnProperty;

    // Removed members first, in the order of the object before; then changed and added members in
    // the order of the object after. Only own members count: a member named like one that every
    // object inherits ("toString") is added and removed as any other. Most members are the same:
    // their paths are made only when they differ.
    function diffObjects(before, after, path, operations) {
        for (const key in before) {
            if (hasOwn.call(before, key) && !hasOwn.call(after, key)) {
                operations.push({ op: "remove", path: path + "/" + pointerSegment(key) });
            }
        }
        for (const key in after) {
            if (!hasOwn.call(after, key)) continue;
            const now = after[key];
            if (!hasOwn.call(before, key)) {
                operations.push({ op: "add", path: path + "/" + pointerSegment(key), value: now });
            } else {
                const was = before[key];
                if (was !== now) diffValues(was, now, path + "/" + pointerSegment(key), operations);
            }
        }
    }

    function diffByPosition(before, after, path, operations) {
        const common = Math.min(before.length, after.length);
        for (let index = 0; index < common; index++) {
            if (before[index] !== after[index]) diffValues(before[index], after[index], path + "/" + index, operations);
        }
        for (let index = before.length - 1; index >= after.length; index--) {
            operations.push({ op: "remove", path: path + "/" + index });
        }
        for (let index = before.length; index < after.length; index++) {
            operations.push({ op: "add", path: path + "/" + index, value: after[index] });
        }
    }

    // Lists of nodes with identities: removed nodes are removed, new ones inserted where they
    // stand, and the nodes that stay are compared with themselves. When the nodes that stay
    // changed their order, the rest is compared by position.
    function diffLists(before, after, path, operations) {
        // The same nodes at the same places (a long list where a few items changed): by position,
        // as below, without the sets that the general case needs.
        if (sameNodesByPosition(before, after)) return diffByPosition(before, after, path, operations);
        const beforeKeys = elementKeys(before);
        const afterKeys = elementKeys(after);
        if (!beforeKeys || !afterKeys) return diffByPosition(before, after, path, operations);
        // The same nodes in the same order (a long list where a few items changed): each is
        // compared with itself, which is what the general case below comes to.
        if (beforeKeys.length === afterKeys.length && beforeKeys.every((key, index) => key === afterKeys[index])) {
            return diffByPosition(before, after, path, operations);
        }
        const kept = new Set(afterKeys);
        for (let index = before.length - 1; index >= 0; index--) {
            if (!kept.has(beforeKeys[index])) operations.push({ op: "remove", path: path + "/" + index });
        }
        const remaining = before.filter((element, index) => kept.has(beforeKeys[index]));
        const remainingKeys = new Set(remaining.map((element) => element.nodeId));
        const order = afterKeys.filter((key) => remainingKeys.has(key));
        if (order.some((key, index) => key !== remaining[index].nodeId)) {
            return diffByPosition(remaining, after, path, operations);
        }
        let next = 0;
        after.forEach((element, index) => {
            const at = path + "/" + index;
            if (remainingKeys.has(afterKeys[index])) diffValues(remaining[next++], element, at, operations);
            else operations.push({ op: "add", path: at, value: element });
        });
    }

    function diffDocuments(before, after) {
        const operations = [];
        diffValues(before, after, "", operations);
        return operations;
    }

    // ---------------------------------------------------------------------------------------------
    // Rendering

    // The view state of the running command, reset by every init: the document of the last tree
    // sent, the handlers of the newest render by callback identifier, the sources of its panels
    // that are built on request with the data of each one's last request, and what the user
    // chose in the view.
    const views = {
        document: undefined,
        handlers: new Map(),
        panels: new PanelSources(),
        panelData: new Map(),
        selectedView: undefined,
        selectedItemId: undefined,
        rendered: false,
        onFirstRender: undefined,
    };

    function resetViews() {
        views.document = undefined;
        views.handlers = new Map();
        views.panels = new PanelSources();
        views.panelData = new Map();
        views.selectedView = undefined;
        views.selectedItemId = undefined;
        views.rendered = false;
        views.onFirstRender = undefined;
    }

    // Every event of every render: routed by its type, the callback identifier, to the newest
    // render's handler. An event without a handler (its node is gone) is answered with nothing.
    function routeViewEvent(event) {
        if (event.error) return undefined;
        const handler = resolveHandler(event.type);
        return handler === undefined ? undefined : handler(event.data);
    }

    // Shows a view: sends the whole tree and the patch from the tree sent before. The first render
    // of a command has no tree before it and sends an empty patch. A tree equal to the last one is
    // not sent again; only its handlers are taken. Resolves when the launcher has shown the tree.
    function render(view) {
        let rendering;
        try {
            const context = new RenderContext(new Map(), new PanelSources());
            const tree = writeNode(view, "/root", context);
            const document = { root: tree };
            const patch = views.document === undefined ? [] : diffDocuments(views.document, document);
            views.handlers = context.handlers;
            views.panels = context.panels;
            if (views.document !== undefined && patch.length === 0) return Promise.resolve();
            views.document = document;
            const options = { onEvent: routeViewEvent, plainData: context.plainData };
            rendering = call("ui", "render", { model: tree, patch: patch }, options).then(
                () => undefined,
                (error) => {
                    // The launcher kept no tree of this render: the next one starts afresh.
                    if (views.document === document) views.document = undefined;
                    throw error;
                }
            );
        } catch (thrown) {
            rendering = Promise.reject(thrown);
        }
        if (!views.rendered) {
            views.rendered = true;
            if (views.onFirstRender) views.onFirstRender(rendering);
        }
        return rendering;
    }

    const statefulView = Symbol("statefulView");

    // A view with state: render(state, view) builds the tree; setState merges a change (an object,
    // or a function of the state that returns one) and renders once for all the changes made in
    // the same turn. Resolves when that render is shown.
    function createView(renderState, initialState) {
        if (typeof renderState !== "function") throw new TypeError("createView needs a function that builds the view");
        let state = initialState === undefined ? {} : initialState;
        let pending = null;
        const view = {
            [statefulView]: true,
            get state() {
                return state;
            },
            setState(change) {
                const next = typeof change === "function" ? change(state) : change;
                state = isPlainObject(state) && isPlainObject(next) ? Object.assign({}, state, next) : next;
                if (!pending) {
                    pending = Promise.resolve().then(() => {
                        pending = null;
                        return view.render();
                    });
                }
                return pending;
            },
            render() {
                let tree;
                try {
                    tree = renderState(state, view);
                } catch (thrown) {
                    return Promise.reject(thrown);
                }
                return render(tree);
            },
        };
        return view;
    }

    const ui = {
        render: render,
        createView: createView,
        List: List,
        Detail: Detail,
        Form: Form,
        CommandView: CommandView,
        ActionPanel: ActionPanel,
        Action: Action,
    };

    // ---------------------------------------------------------------------------------------------
    // Where the command called the API
    //
    // The host shows a failure at the innermost frame of the error's stack that lies in the
    // command's script. An error that the API throws while it is called has that frame, but one
    // that a later answer of the host brings has none, and neither has any error of a call in
    // tail position of strict code, as in the usual handler `onAction: () => showToast(options)`:
    // the engine hands the caller's frame over to the callee, so while the API runs no stack
    // shows who called it. The module's functions therefore note the stack where they are
    // called, and the module's members that reach the host are getters that note the stack where
    // they are read, which the reading function's own frame still holds just before its call. A
    // failure of such a call whose own stack has no frame of the command's takes the stack of the
    // call, or else that of the read.

    // The script of a stack frame "function@url:line:column"; undefined for a frame without a
    // position, such as "[native code]".
    function scriptOfFrame(frame) {
        const match = /^[^@]*@(.*):\d+:\d+$/.exec(frame);
        return match ? match[1] : undefined;
    }

    // This script, as its stack frames name it.
    const ownScript = scriptOfFrame(String(new Error().stack).split("\n")[0]);

    function hasCommandFrame(stack) {
        if (typeof stack !== "string") return false;
        return stack.split("\n").some((frame) => {
            const script = scriptOfFrame(frame);
            return script !== undefined && script !== ownScript;
        });
    }

    // The stack of the last read of a member of the module, as an Error made there; forgotten
    // once the job that read it has run, so that it never stands for a read of another job.
    let lastRead = null;
    let forgettingRead = false;
    function noteRead() {
        // stackHere, this function, the getter and the reader, who may read through a getter of
        // its bundler's copy of the module.
        lastRead = stackHere(6);
        if (!forgettingRead) {
            forgettingRead = true;
            Promise.resolve().then(() => {
                lastRead = null;
                forgettingRead = false;
            });
        }
    }

    // An Error made here with at most so many frames of the stack, its own included: each costs
    // time, and the frames that tell where the command called come first.
    const kCallFrames = 12;
    function stackHere(frames) {
        const limit = Error.stackTraceLimit;
        const limited = attempt(() => {
            Error.stackTraceLimit = frames;
            return true;
        });
        const here = new Error();
        if (limited) attempt(() => (Error.stackTraceLimit = limit));
        return here;
    }

    // The error with the stack of the call, or else of the read, when its own stack has no frame
    // of the command's; any other value as it is.
    function placed(thrown, call, read) {
        if (!(thrown instanceof Error) || hasCommandFrame(attempt(() => thrown.stack))) return thrown;
        for (const site of [call, read]) {
            const stack = site ? attempt(() => site.stack) : undefined;
            if (hasCommandFrame(stack)) {
                attempt(() => (thrown.stack = stack));
                break;
            }
        }
        return thrown;
    }

    // The function as the module gives it: its failures, thrown or rejected, are placed where
    // the command called it. The same function always gives the same wrapper.
    const locatedMembers = new WeakMap();
    function located(fn) {
        let wrapper = locatedMembers.get(fn);
        if (wrapper) return wrapper;
        wrapper = function () {
            const read = lastRead;
            lastRead = null;
            const call = stackHere(kCallFrames);
            let result;
            try {
                result = fn.apply(this, arguments);
            } catch (thrown) {
                throw placed(thrown, call, read);
            }
            if (!result || typeof result.then !== "function") return result;
            return result.then(undefined, (thrown) => {
                throw placed(thrown, call, read);
            });
        };
        locatedMembers.set(fn, wrapper);
        return wrapper;
    }

    // The object with its functions located, its objects likewise; the same object always gives
    // the same copy.
    function locatedObject(object) {
        let copy = locatedMembers.get(object);
        if (copy) return copy;
        copy = {};
        for (const key of Object.keys(object)) {
            const value = object[key];
            if (typeof value === "function") copy[key] = located(value);
            else if (isPlainObject(value)) copy[key] = locatedObject(value);
            else copy[key] = value;
        }
        locatedMembers.set(object, copy);
        return copy;
    }

    // Defines each member as a getter that notes its read and gives the located value.
    function defineReadMembers(target, members) {
        for (const key of Object.keys(members)) {
            const value = members[key];
            const given = typeof value === "function" ? located(value) : locatedObject(value);
            Object.defineProperty(target, key, {
                get() {
                    noteRead();
                    return given;
                },
                enumerable: true,
                configurable: true,
            });
        }
        return target;
    }

    // ---------------------------------------------------------------------------------------------
    // The module

    // The preferences' values by name: each value, or its default when it has none.
    function preferenceValues(preferences) {
        const values = {};
        if (preferences && typeof preferences === "object") {
            for (const name of Object.keys(preferences)) {
                const preference = preferences[name] || {};
                const value = preference.value !== undefined && preference.value !== null ? preference.value : preference.default;
                values[name] = value === null ? undefined : value;
            }
        }
        return values;
    }

    // What require("kolvane-commands") gives. environment and preferences are set by init.
    // Its members that reach the host are read through getters (see "Where the command called
    // the API").
    global.Kolvane = defineReadMembers(
        {
            environment: undefined,
            preferences: {},
            ui: ui,
            createView: createView,
            List: List,
            Detail: Detail,
            Form: Form,
            CommandView: CommandView,
            ActionPanel: ActionPanel,
            Action: Action,
            Toast: Toast,
        },
        {
            call: call,
            debug: debug,
            net: net,
            app: app,
            fs: fs,
            utils: utils,
            render: render,
            showToast: app.showToast,
            hideToast: app.hideToast,
            open: app.open,
            Clipboard: {
                // Copies a text: options {name, shouldCloseWindow}.
                copy: rejecting((text, options) => {
                    const settings = optionsOf(options);
                    return app.setClipboardContents({
                        text: requiredText(text, "Clipboard.copy's text"),
                        name: settings.name,
                        shouldCloseWindow: settings.shouldCloseWindow,
                    });
                }),
                clear: app.clearClipboardContents,
            },
            LocalStorage: localStorage,
            fetch: fetch,
        }
    );

    global.console = console;
    global.setTimeout = (callback, delay, ...args) => startTimer(callback, delay, args, false);
    global.setInterval = (callback, delay, ...args) => startTimer(callback, delay, args, true);
    global.clearTimeout = stopTimer;
    global.clearInterval = stopTimer;
    global.fetch = located(fetch);
    global.Headers = Headers;
    global.Response = Response;
    global.AbortController = AbortController;
    global.AbortSignal = AbortSignal;

    // The CommonJS frame that bundlers expect of the command's script.
    global.module = { exports: {} };
    global.exports = global.module.exports;

    // The host's entry point: init(environment, result) stores the environment, runs the default
    // export of the command's script with {preferences, environment} and answers result once:
    // {success: true} when the command has finished, or, for a command that shows a view, when its
    // first render is shown; {success: false, error: <text>} when it threw, its promise rejected
    // or its first render failed, with the thrown value as result's second argument. A command
    // whose promise resolves with a view, or with a view of createView that has not rendered yet,
    // has it rendered.
    // Failures after the answer go to the host as uncaught exceptions.
    // The environment holds "kolvaneVersion", "extensionName", "commandName", "preferences"
    // (by name: {value, default, required, type}) and "vars".
    global.KolvaneCommand = {
        init(environment, result) {
            const respond = typeof result === "function" ? result : () => {};
            let answered = false;
            // A failure hands over what was thrown as well, so that the host can show where it happened.
            const answer = (outcome, thrown) => {
                if (answered) return false;
                answered = true;
                if (outcome.success) respond(outcome);
                else respond(outcome, thrown);
                return true;
            };
            const fail = (thrown) => {
                if (!answer({ success: false, error: describe(thrown) }, thrown)) reportUncaught(thrown);
            };

            // A command loaded again starts afresh; the launcher dropped the earlier run's timers
            // and requests.
            resetViews();
            timers.clear();
            hostTimers.clear();
            hostTimerKeys.clear();
            runningRequests.clear();
            global.Kolvane.environment = environment;
            global.Kolvane.preferences = preferenceValues(environment && environment.preferences);
            views.onFirstRender = (rendering) => rendering.then(() => answer({ success: true }), fail);

            let running;
            try {
                const exported = global.module.exports;
                const command = exported && exported.default !== undefined ? exported.default : global.exports.default;
                if (typeof command !== "function") throw new TypeError("The command's script has no default export");
                running = Promise.resolve(
                    command({ preferences: global.Kolvane.preferences, environment: environment })
                );
            } catch (thrown) {
                running = Promise.reject(thrown);
            }
            running.then((value) => {
                // The first render answers for a view command, its failure included.
                if (value instanceof ViewNode) render(value).catch(() => {});
                else if (value && value[statefulView] && !views.rendered) value.render().catch(() => {});
                else if (!views.rendered) answer({ success: true });
            }, fail);
        },
    };
})(globalThis);
