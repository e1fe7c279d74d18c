import { Action, ActionPanel, Clipboard, Detail, LaunchContext, createView } from "kolvane-commands";

// A Markdown page. Its actions change the state; each render sends the whole page again, with
// the patch from the one before.
export default async function about({ environment }: LaunchContext) {
    const facts = [
        `- Launcher version: ${environment.kolvaneVersion}`,
        `- Extension: ${environment.extensionName}`,
        `- Command: ${environment.commandName}`,
    ];
    const view = createView(
        (state, view) =>
            Detail({
                navigationTitle: "About",
                markdown: ["# About this command", "", ...facts.slice(0, state.shown)].join("\n"),
                actions: ActionPanel({
                    sections: [
                        ActionPanel.Section({
                            title: "Page",
                            items: [
                                state.shown < facts.length &&
                                    Action({ title: "Show More", onAction: () => view.setState({ shown: state.shown + 1 }) }),
                                state.shown > 0 &&
                                    Action({ title: "Show Less", onAction: () => view.setState({ shown: state.shown - 1 }) }),
                            ],
                        }),
                        ActionPanel.Section({
                            items: [Action({ title: "Copy Facts", onAction: () => Clipboard.copy(facts.join("\n")) })],
                        }),
                    ],
                }),
            }),
        { shown: 1 }
    );
    await view.render();
}
