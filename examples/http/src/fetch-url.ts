import { Action, ActionPanel, Detail, LaunchContext, StatefulView, createView } from "kolvane-commands";

interface State {
    loading: boolean;
    markdown: string;
}

function describe(response: Response, body: string): string {
    const headers = [...response.headers].map(([name, value]) => `- ${name}: ${value}`);
    let shown = body;
    try {
        shown = JSON.stringify(JSON.parse(body), null, 2);
    } catch {
        // Not JSON: shown as it came.
    }
    return [`# ${response.status} ${response.ok ? "OK" : "Failed"}`, "", response.url, "", ...headers, "", "```", shown, "```"].join(
        "\n"
    );
}

// Fetches the URL of the preference with fetch, which the launcher carries out, and gives
// up after ten seconds.
export default async function fetchURL({ preferences }: LaunchContext) {
    const url = preferences.url || "https://example.com/";
    const view: StatefulView<State> = createView<State>(
        (state, view) =>
            Detail({
                navigationTitle: url,
                isLoading: state.loading,
                markdown: state.markdown,
                actions: ActionPanel({ items: [Action({ title: "Reload", onAction: () => load(view) })] }),
            }),
        { loading: true, markdown: "Loading…" }
    );

    async function load(target: StatefulView<State>) {
        await target.setState({ loading: true });
        const controller = new AbortController();
        const timer = setTimeout(() => controller.abort(new Error("No answer within ten seconds")), 10_000);
        try {
            const response = await fetch(url, { headers: { Accept: "application/json, text/*" }, signal: controller.signal });
            const body = await response.text();
            await target.setState({ loading: false, markdown: describe(response, body) });
        } catch (error) {
            await target.setState({ loading: false, markdown: `# Failed\n\n${(error as Error).message}` });
        } finally {
            clearTimeout(timer);
        }
    }

    await view.render();
    await load(view);
}
