import { Action, ActionPanel, Detail, LocalStorage, createView, showToast } from "kolvane-commands";

interface Visits {
    count: number;
    last?: string;
}

// Every run adds a visit to the extension's local storage, which all its commands share
// and which outlives the run.
export default async function visits() {
    const stored = await LocalStorage.getItem<Visits>("visits");
    const current: Visits = { count: (stored?.count ?? 0) + 1, last: new Date().toISOString() };
    await LocalStorage.setItem("visits", current);

    const view = createView(
        (state, view) =>
            Detail({
                navigationTitle: "Visits",
                markdown: state.visits
                    ? `# Visit ${state.visits.count}\n\nThe last one began at ${state.visits.last}.`
                    : "# No visits stored",
                actions: ActionPanel({
                    items: [
                        Action({
                            title: "Show Everything Stored",
                            onAction: async () => {
                                const items = await LocalStorage.allItems();
                                await showToast({ title: `${Object.keys(items).length} items`, message: JSON.stringify(items) });
                            },
                        }),
                        Action({
                            title: "Forget Visits",
                            onAction: async () => {
                                await LocalStorage.removeItem("visits");
                                await view.setState({ visits: undefined });
                            },
                        }),
                    ],
                }),
            }),
        { visits: current as Visits | undefined }
    );
    await view.render();
}
