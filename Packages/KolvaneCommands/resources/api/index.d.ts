// Type definitions for "kolvane-commands", the module that every Kolvane command imports.
//
// A command is the default export of its script:
//
//     import { List, ActionPanel, Action, showToast, createView, LaunchContext } from "kolvane-commands";
//
//     export default async function command({ preferences }: LaunchContext) {
//         const view = createView((state, view) =>
//             List({
//                 searchBarPlaceholder: "Search",
//                 onSearchTextChange: (query) => view.setState({ query }),
//                 items: ["One", "Two"]
//                     .filter((title) => title.toLowerCase().includes(state.query.toLowerCase()))
//                     .map((title) =>
//                         List.Item({
//                             id: title,
//                             title,
//                             actions: ActionPanel({
//                                 items: [Action({ title: "Show", onAction: () => showToast({ title }) })],
//                             }),
//                         })
//                     ),
//             }),
//             { query: "" }
//         );
//         await view.render();
//     }
//
// A command that shows no view finishes when its promise settles; one that renders a view is
// running once its first render is shown, and keeps handling the view's events after that.
// Every function that talks to the launcher returns a promise that rejects with an Error whose
// message is the launcher's own text. A required argument that is missing or of another kind
// rejects the promise with a TypeError that names it, and nothing is sent; where a text is
// required, a number stands for its text form.

export as namespace Kolvane;

// -------------------------------------------------------------------------------------------------
// Running a command

/** What a command learns about how it was started. */
export interface Environment {
    /** The launcher's version, such as "1.4.0". */
    kolvaneVersion: string;
    /** The extension's name from its package.json. */
    extensionName: string;
    /** The name of the command that runs. */
    commandName: string | null;
    /** The command's preferences by name, as the user set them. */
    preferences: Record<string, PreferenceEntry>;
    /** Extra values that the launcher passes to the command. */
    vars: Record<string, unknown>;
}

/** One preference of a command as the launcher hands it over. */
export interface PreferenceEntry {
    value: string | null;
    default: string | null;
    required: boolean;
    type: "textfield" | "password";
}

/** The one argument of a command's default export. */
export interface LaunchContext {
    /** Each preference's value, or its default when the user set none. */
    preferences: Record<string, string | undefined>;
    environment: Environment;
}

/**
 * The default export of a command's script. It may resolve with a view, or with a view of
 * createView that has not rendered yet, which is then rendered as the command's view.
 */
export type Command = (context: LaunchContext) => unknown | Promise<unknown>;

/** The environment of the running command; set before the command starts. */
export const environment: Environment;

/** The preference values of the running command (a value, or its default). */
export const preferences: Record<string, string | undefined>;

/**
 * Calls one method of the launcher directly. Prefer the functions of the namespaces below, which
 * name their options; this is what they are built on.
 *
 * @param options.onEvent receives the later events of the call; what it returns answers an event
 *   that waits for an answer.
 * @param options.info callback information; with it the call's events get a slot of their own.
 */
export function call<T = unknown>(
    namespace: "debug" | "ui" | "net" | "app" | "fs" | "utils",
    method: string,
    args?: Record<string, unknown>,
    options?: {
        onEvent?: (event: { type?: string; data?: unknown; error?: Error }) => unknown;
        info?: Record<string, unknown>;
    }
): Promise<T>;

// -------------------------------------------------------------------------------------------------
// Views

/** An image: image data as a text, or an object with a dark variant and a mask. */
export type Icon =
    | string
    | {
          imageData?: string;
          darkImageData?: string;
          mask?: "undefined" | "circle" | "roundedRectangle";
      };

/** A keyboard shortcut, such as { modifiers: ["cmd", "shift"], key: "k" }. */
export interface Shortcut {
    modifiers?: string[];
    key: string;
}

/** A value of a children list: false, null and undefined are left out, so conditions can stand in it. */
export type Optional<T> = T | false | null | undefined;

/** A view as a builder describes it; render it with render() or return it from the command. */
export interface ViewNode<Kind extends string = string, Props = unknown> {
    readonly kind: Kind;
    readonly props: Props;
}

export type ListNode = ViewNode<"listView", ListProps>;
export type ListSectionNode = ViewNode<"listViewSection", ListSectionProps>;
export type ListItemNode = ViewNode<"listViewItem", ListItemProps>;
export type DetailNode = ViewNode<"detailView", DetailProps>;
export type FormNode = ViewNode<"formView", FormProps>;
export type CommandViewNode = ViewNode<"commandView", CommandViewProps>;
export type FormItemNode = ViewNode<
    | "formViewTextField"
    | "formViewTextArea"
    | "formViewCheckbox"
    | "formViewDropdown"
    | "formViewButton"
    | "formViewSeparator"
    | "formViewTokenEditor"
    | "formViewDatePicker"
>;
/** A view that can be shown on its own or inside a command view. */
export type View = ListNode | DetailNode | FormNode | CommandViewNode;

/** What every view that can be shown shares. */
export interface NavigationProps {
    navigationTitle?: string;
    /** Shows that the view is still loading. */
    isLoading?: boolean;
    /** The actions of the whole view. */
    actions?: ActionPanelNode | ActionPanelProps;
    /** The tag by which a command view chooses this view. */
    tag?: string;
}

export interface ListProps extends NavigationProps {
    searchBarPlaceholder?: string;
    searchBarHidden?: boolean;
    /** Called with the search text as the user types. */
    onSearchTextChange?: (text: string) => unknown;
    /** Lets the launcher slow down the search events of fast typing. */
    throttlingEnabled?: boolean;
    /** The sections of the list. */
    sections?: Optional<ListSectionNode>[];
    /** Items of one untitled section, instead of sections. */
    items?: Optional<ListItemNode>[];
    /** The id of the selected item. */
    selectedItemId?: string;
    /** Called with the id of the newly selected item, or undefined when nothing is selected. */
    onSelectItem?: (id: string | undefined) => unknown;
}

export interface ListSectionProps {
    /** Defaults to the section's position. */
    id?: string | number;
    title?: string;
    subtitle?: string;
    items?: Optional<ListItemNode>[];
}

/** An item as the launcher describes it when it asks for the item's actions. */
export interface ListItemData {
    id: string;
    title: string;
    subtitle: string | null;
    accessoryTitle: string | null;
    index: string | null;
    icon: { imageData: string | null } | null;
    accessoryIcon: { imageData: string | null } | null;
}

export interface ListItemProps {
    /** Names the item; unique within the list. */
    id: string | number;
    title: string;
    subtitle?: string;
    icon?: Icon;
    accessoryTitle?: string;
    accessoryIcon?: Icon;
    index?: string | number;
    /**
     * The item's actions: a panel, or a function that makes one when the user asks for them
     * (it gets the item and may return a promise).
     */
    actions?: ActionPanelNode | ((item: ListItemData) => ActionPanelNode | Promise<ActionPanelNode>);
}

export interface DetailProps extends NavigationProps {
    /** The page, in Markdown. */
    markdown?: string;
}

/** The values of a form by item id. */
export type FormValues = Record<string, unknown>;

export interface FormProps extends NavigationProps {
    /** The submit button's title; "Submit" when left out. */
    submitTitle?: string;
    items?: Optional<FormItemNode>[];
    /** Called with every item's value (null for an item without one) when the user submits. */
    onSubmit?: (values: FormValues) => unknown;
}

/** What the items that hold a value share. */
export interface FormValueProps<Value> {
    /** The key of the item's value in the submitted values. */
    id: string | number;
    title?: string;
    /** The value the item starts with. */
    value?: Value;
    /** Asks the launcher to keep the value the user entered for next time. */
    storeValue?: boolean;
}

export interface TextFieldProps extends FormValueProps<string> {
    placeholder?: string;
}

export interface CheckboxProps extends FormValueProps<boolean> {
    /** The text beside the box; `label` is accepted as well. */
    checkboxTitle?: string;
    label?: string;
    onChange?: (checked: boolean) => unknown;
}

export interface DropdownOption<Value = string> {
    title: string;
    /** Defaults to the title. */
    value?: Value;
    icon?: Icon;
}

export interface DropdownProps<Value = string> extends FormValueProps<Value> {
    /** The choices; each becomes an action of the dropdown's menu. */
    options?: DropdownOption<Value>[];
    /** Called with the value of the chosen option. */
    onChange?: (value: Value) => unknown;
    /** A menu of your own instead of options: a panel, or a function of the typed text that makes one. */
    menu?: ActionPanelNode | ((text: string) => ActionPanelNode | Promise<ActionPanelNode>);
    /** "custom" when the menu filters itself by the text it gets. */
    menuFilterType?: "default" | "custom";
}

export interface ButtonProps {
    /** The button's text; `title` is accepted as well. */
    buttonTitle?: string;
    title?: string;
    description?: string;
    onAction?: (text: string) => unknown;
}

/** One token of a token editor. */
export interface Token {
    id: string;
    title: string;
    badgeColor?: string;
    icon?: Icon;
}

export interface TokenEditorProps extends FormValueProps<Token[]> {
    placeholder?: string;
    /** The tokens to offer: a list filtered by the typed text, or a function of the text. */
    suggestions?: Token[] | ((text: string) => Token[] | Promise<Token[]>);
}

export interface DatePickerProps extends FormValueProps<string | number> {
    /** How the launcher shows the date, such as "yyyy-MM-dd". */
    dateFormat?: string;
}

export interface CommandViewProps {
    /** The views to switch between; each is chosen by its tag (its position when it has none). */
    body: Optional<View>[];
    /** The tag of the view shown first; the first view when left out. */
    selectedView?: string;
    /** Called with the tag of the view the user switched to. */
    onSelectedViewChange?: (tag: string) => unknown;
    /** Called when the command's window becomes active or goes to the background. */
    onStatusChange?: (status: "active" | "background") => unknown;
}

export interface ActionProps {
    /** Names the action within its panel. */
    id?: string | number;
    title: string;
    icon?: Icon;
    shortcut?: Shortcut;
    /** Runs the action. */
    onAction?: (text: string) => unknown;
    /** A submenu: a panel, or a function of the typed text that makes one. */
    submenu?: ActionPanelNode | ((text: string) => ActionPanelNode | Promise<ActionPanelNode>);
    /** "custom" when the submenu filters itself by the text it gets. */
    submenuFilterType?: "default" | "custom";
}

export interface ActionNode {
    readonly props: ActionProps;
}

export interface ActionSection {
    title?: string;
    items: Optional<ActionNode>[];
}

export interface ActionPanelProps {
    title?: string;
    /** The sections of the panel. */
    sections?: Optional<ActionSection>[];
    /** Actions of one untitled section, instead of sections. */
    items?: Optional<ActionNode>[];
}

export interface ActionPanelNode {
    readonly title: string | undefined;
    readonly sections: ActionSection[];
}

/** A searchable list of items in sections. */
export const List: {
    (props: ListProps): ListNode;
    Section(props: ListSectionProps): ListSectionNode;
    Item(props: ListItemProps): ListItemNode;
};

/** A page of Markdown text. */
export function Detail(props: DetailProps): DetailNode;

/** A form whose values the user submits. */
export const Form: {
    (props: FormProps): FormNode;
    TextField(props: TextFieldProps): FormItemNode;
    TextArea(props: TextFieldProps): FormItemNode;
    Checkbox(props: CheckboxProps): FormItemNode;
    Dropdown<Value = string>(props: DropdownProps<Value>): FormItemNode;
    Button(props: ButtonProps): FormItemNode;
    Separator(props?: {}): FormItemNode;
    TokenEditor(props: TokenEditorProps): FormItemNode;
    DatePicker(props: DatePickerProps): FormItemNode;
};

/** Several views of which the launcher shows one at a time, chosen by tag. */
export function CommandView(props: CommandViewProps): CommandViewNode;

/** The actions offered for a view or an item. */
export const ActionPanel: {
    (props: ActionPanelProps): ActionPanelNode;
    Section(props: { title?: string; items?: Optional<ActionNode>[] }): ActionSection;
};

/** One action of a panel. */
export function Action(props: ActionProps): ActionNode;

/**
 * Shows a view. Every render sends the whole view tree, with the patch from the tree sent
 * before (the launcher rebuilds the view from the tree; the patch tells it what changed); a view
 * equal to the last one is not sent again. Events of the view reach the handlers of the newest
 * render. Resolves when the launcher shows the view.
 */
export function render(view: View): Promise<void>;

/** A view that renders itself from a state. */
export interface StatefulView<State> {
    /** The current state. */
    readonly state: State;
    /**
     * Merges a change into the state (an object, or a function of the state that returns one)
     * and renders once for all changes made in the same turn. Resolves when that render is shown.
     */
    setState(change: Partial<State> | ((state: State) => Partial<State>)): Promise<void>;
    /** Renders the view from the current state. */
    render(): Promise<void>;
}

/** Makes a view that renders itself from a state: build(state, view) returns the view. */
export function createView<State = Record<string, unknown>>(
    build: (state: State, view: StatefulView<State>) => View,
    initialState?: State
): StatefulView<State>;

// -------------------------------------------------------------------------------------------------
// Toasts, clipboard, opening things

export type ToastStyle = "success" | "failure" | "animated" | "hud";

export interface ToastOptions {
    /** "success" when left out; "hud" closes the window and shows the title in a HUD. */
    style?: ToastStyle;
    title: string;
    message?: string;
}

/** A shown toast. The launcher keeps one current toast per command: these act on it. */
export class Toast {
    style: ToastStyle;
    title: string;
    message?: string;
    static readonly Style: { Success: "success"; Failure: "failure"; Animated: "animated"; HUD: "hud" };
    hide(): Promise<void>;
    /** Changes the style, title or message; what is left out stays. */
    update(changes: Partial<ToastOptions>): Promise<Toast>;
}

/** Shows a toast. */
export function showToast(options: ToastOptions): Promise<Toast>;
/** Hides the current toast. */
export function hideToast(): Promise<void>;

/**
 * Opens a URL or a file with its default application, starts an application, or reveals files:
 * a text is a URL when it starts with a scheme ("https:", "mailto:") and a file path otherwise.
 * The launcher's window closes first.
 */
export function open(target: OpenTarget): Promise<void>;

export type OpenTarget =
    | string
    | { url: string }
    | { path: string }
    | { application: string; arguments?: string[] }
    | { reveal: string | string[] };

export const Clipboard: {
    /**
     * Puts a text on the clipboard. The launcher confirms it with a toast, or, with
     * shouldCloseWindow, closes its window and confirms with a HUD. name labels the text in
     * the confirmation.
     */
    copy(text: string, options?: { name?: string; shouldCloseWindow?: boolean }): Promise<void>;
    clear(): Promise<void>;
};

/** Small JSON values kept between runs, shared by the commands of one extension. */
export interface LocalStorageAPI {
    /** Every item by key. */
    allItems(): Promise<Record<string, unknown>>;
    /** The item's value, or undefined when the key is not stored. */
    getItem<T = unknown>(key: string): Promise<T | undefined>;
    /** Stores any JSON value; undefined and functions are no JSON values and reject. */
    setItem(key: string, value: unknown): Promise<void>;
    removeItem(key: string): Promise<void>;
    clear(): Promise<void>;
}
export const LocalStorage: LocalStorageAPI;

/** Sends an HTTP request the way the web's fetch does; see the global fetch. */
export function fetch(input: string | { url: string }, init?: RequestInit): Promise<Response>;

// -------------------------------------------------------------------------------------------------
// The launcher's methods, grouped as the launcher groups them

// The types of the functions above, for the namespaces below that offer them again.
type RenderFunction = typeof render;
type CreateViewFunction = typeof createView;
type ListFunction = typeof List;
type DetailFunction = typeof Detail;
type FormFunction = typeof Form;
type CommandViewFunction = typeof CommandView;
type ActionPanelFunction = typeof ActionPanel;
type ActionFunction = typeof Action;
type OpenFunction = typeof open;
type ShowToastFunction = typeof showToast;
type HideToastFunction = typeof hideToast;

export namespace debug {
    /** Checks that the launcher answers. */
    function ping(args?: Record<string, unknown>): Promise<boolean>;
    /** Writes to the command's log; message is required (a list writes each of its values). */
    function log(options: { level?: "debug" | "info" | "warn" | "error"; message: unknown | unknown[] }): Promise<void>;
}

export namespace ui {
    const render: RenderFunction;
    const createView: CreateViewFunction;
    const List: ListFunction;
    const Detail: DetailFunction;
    const Form: FormFunction;
    const CommandView: CommandViewFunction;
    const ActionPanel: ActionPanelFunction;
    const Action: ActionFunction;
}

/** A response as the launcher reports it; any status counts as a response. */
export interface HTTPResponse {
    /** The body as UTF-8 text ("" when it is no valid UTF-8). */
    data: string;
    /** Each byte of a field's value read as one Latin-1 character, as a browser reads it. */
    headers: Record<string, string>;
    /** The length the response stated, -1 when it stated none. */
    size: number;
    status: number;
    /** The final URL, after redirects. */
    url: string;
    /** The request's identifier. */
    id: string;
}

export interface HTTPRequestOptions {
    method?: "GET" | "POST" | "PUT" | "PATCH" | "DELETE" | "OPTIONS";
    /** An http or https URL. */
    url: string;
    headers?: Record<string, string> | [string, string][] | Headers;
    /** A text body. */
    body?: string;
    /** A body sent as compact JSON (an object or an array); no header is added for it. */
    json?: unknown;
    /** Aborts the request. */
    signal?: AbortSignal;
}

export namespace net {
    /** Sends a request and resolves with its response; a method other than the six rejects. */
    function resumeHTTPRequest(options: HTTPRequestOptions): Promise<HTTPResponse>;
    /** Cancels a running request; nothing happens when it is no longer running. */
    function cancelHTTPRequest(id: string): Promise<void>;
}

export namespace app {
    const open: OpenFunction;
    /** Puts a text on the clipboard; see Clipboard.copy. */
    function setClipboardContents(options: { text: string; name?: string; shouldCloseWindow?: boolean }): Promise<void>;
    function clearClipboardContents(): Promise<void>;
    /** Calls onTimeout once after the milliseconds; resolves with the timer's identifier. */
    function setTimeout(options: { milliseconds: number; onTimeout: () => unknown }): Promise<string>;
    /** Cancels a timer of app.setTimeout. */
    function clearTimeout(id: string): Promise<void>;
    const localStorage: LocalStorageAPI;
    function allLocalStorageItems(): Promise<Record<string, unknown>>;
    function getLocalStorageItem<T = unknown>(key: string): Promise<T | undefined>;
    function setLocalStorageItem(key: string, value: unknown): Promise<void>;
    function removeLocalStorageItem(key: string): Promise<void>;
    function clearLocalStorage(): Promise<void>;
    const showToast: ShowToastFunction;
    const hideToast: HideToastFunction;
    /** Changes the current toast; what is left out stays. */
    function changeToast(options: Partial<ToastOptions>): Promise<void>;
}

/** What stat tells of a file, folder or link. */
export interface FileInfo {
    fileType: "File" | "Directory" | "Symlink";
    size: number;
    creationDate?: Date;
    modificationDate?: Date;
    isFile: boolean;
    isDirectory: boolean;
    isSymlink: boolean;
}

/**
 * Files, with the launcher's rights. A path is absolute, starts with "~", or lies in the
 * command's own folder.
 */
export namespace fs {
    function readTextFile(path: string): Promise<string>;
    /** Writes the text, making missing folders; append adds it at the end instead. */
    function writeTextFile(path: string, data: string, options?: { append?: boolean }): Promise<void>;
    function exists(path: string): Promise<boolean>;
    /** Copies a file or folder; an existing destination is replaced unless overwrite is false. */
    function copy(fromPath: string, toPath: string, options?: { overwrite?: boolean }): Promise<void>;
    /** Moves an item, replacing whatever is at the new path. */
    function rename(oldPath: string, newPath: string): Promise<void>;
    /** Removes a file or folder; nothing there is no error. */
    function remove(path: string): Promise<void>;
    /** Describes the item itself, a link included. */
    function stat(path: string): Promise<FileInfo>;
    function makeDirectory(path: string): Promise<void>;
    /** The names of the folder's entries; in a name that is not UTF-8, each bad sequence reads as U+FFFD. */
    function readDirectory(path: string): Promise<string[]>;
}

export namespace utils {
    /** A new random UUID, in upper case. */
    function uuid(): Promise<string>;
    /** Exactly count new UUIDs. */
    function uuids(count: number): Promise<string[]>;
    /** Base64 of the text's UTF-8 bytes. */
    function base64Encode(text: string): Promise<string>;
    /** The UTF-8 text of Base64 data; characters outside the Base64 alphabet are skipped. */
    function base64Decode(base64: string): Promise<string>;
}

// -------------------------------------------------------------------------------------------------
// Globals that every command has

export interface RequestInit {
    /** GET, POST, PUT, PATCH, DELETE or OPTIONS in any case; any other method rejects. */
    method?: string;
    headers?: Record<string, string> | [string, string][] | Headers;
    /** A text, or a plain object or array sent as JSON (with a JSON content type unless one is set). */
    body?: string | Record<string, unknown> | unknown[] | null;
    signal?: AbortSignal;
}

declare global {
    /**
     * Writes to the command's log: log and debug at the debug level, info, warn and error at theirs.
     * The arguments make one line, separated by spaces: texts as they are, other values inspected
     * (objects, arrays, Map and Set with their members, errors with their stack); a first text's
     * %s, %d, %i, %f, %j, %o, %O and %c take the arguments after it, and %% is a percent sign.
     */
    const console: {
        log(...values: unknown[]): void;
        debug(...values: unknown[]): void;
        info(...values: unknown[]): void;
        warn(...values: unknown[]): void;
        error(...values: unknown[]): void;
    };

    /**
     * Runs the callback once after the delay (0 when left out), with the arguments after the delay;
     * the launcher keeps the time. A callback given no arguments is called with none, so one whose
     * parameter takes nothing fits too: `new Promise((resolve) => setTimeout(resolve, ms))`.
     */
    function setTimeout(callback: (nothing?: void) => void, delay?: number): number;
    function setTimeout<Args extends unknown[]>(callback: (...args: Args) => void, delay: number | undefined, ...args: Args): number;
    function clearTimeout(id: number | undefined): void;
    /** Runs the callback every delay milliseconds until cleared, as setTimeout runs it once. */
    function setInterval(callback: (nothing?: void) => void, delay?: number): number;
    function setInterval<Args extends unknown[]>(callback: (...args: Args) => void, delay: number | undefined, ...args: Args): number;
    function clearInterval(id: number | undefined): void;

    /** Header fields, with names compared without regard to case. */
    class Headers {
        constructor(init?: Record<string, string> | [string, string][] | Headers);
        append(name: string, value: string): void;
        set(name: string, value: string): void;
        get(name: string): string | null;
        has(name: string): boolean;
        delete(name: string): void;
        forEach(callback: (value: string, name: string, headers: Headers) => void, thisArg?: unknown): void;
        entries(): IterableIterator<[string, string]>;
        keys(): IterableIterator<string>;
        values(): IterableIterator<string>;
        [Symbol.iterator](): IterableIterator<[string, string]>;
    }

    /** The response of fetch. Its status is never judged: check ok. */
    class Response {
        constructor(
            body?: string | null,
            init?: { status?: number; statusText?: string; headers?: Record<string, string> | Headers; url?: string }
        );
        readonly status: number;
        readonly statusText: string;
        readonly ok: boolean;
        readonly headers: Headers;
        readonly url: string;
        readonly bodyUsed: boolean;
        text(): Promise<string>;
        json<T = any>(): Promise<T>;
    }

    class AbortSignal {
        readonly aborted: boolean;
        readonly reason: unknown;
        onabort: ((event: { type: "abort"; target: AbortSignal }) => void) | null;
        addEventListener(type: "abort", listener: (event: { type: "abort"; target: AbortSignal }) => void): void;
        removeEventListener(type: "abort", listener: (event: { type: "abort"; target: AbortSignal }) => void): void;
        throwIfAborted(): void;
        /** A signal that is aborted already. */
        static abort(reason?: unknown): AbortSignal;
        /**
         * A signal that aborts itself after the milliseconds. Its timer runs until then, also when
         * the work it guards is done; clear a timer of your own to stop waiting earlier.
         */
        static timeout(milliseconds: number): AbortSignal;
    }

    class AbortController {
        readonly signal: AbortSignal;
        abort(reason?: unknown): void;
    }

    /**
     * Sends an HTTP request through the launcher. Rejects when the request fails or is aborted,
     * and for a method other than GET, POST, PUT, PATCH, DELETE and OPTIONS.
     */
    function fetch(input: string | { url: string }, init?: RequestInit): Promise<Response>;
}
