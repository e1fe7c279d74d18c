import { Action, ActionPanel, Clipboard, List, createView, open, showToast } from "kolvane-commands";

interface Link {
    id: string;
    title: string;
    url: string;
    section: string;
}

const links: Link[] = [
    { id: "docs", title: "Documentation", url: "https://example.com/docs", section: "Reading" },
    { id: "blog", title: "Blog", url: "https://example.com/blog", section: "Reading" },
    { id: "issues", title: "Issues", url: "https://example.com/issues", section: "Work" },
    { id: "status", title: "Status", url: "https://example.com/status", section: "Work" },
];

// A searchable list in sections, filtered at every key stroke. Each render sends the
// whole list again, with the patch from the one before.
export default async function command() {
    const view = createView(
        (state, view) => {
            const query = state.query.toLowerCase();
            const found = links.filter((link) => link.title.toLowerCase().includes(query));
            const sections = [...new Set(found.map((link) => link.section))];
            return List({
                navigationTitle: "Links",
                searchBarPlaceholder: "Search links",
                onSearchTextChange: (text) => view.setState({ query: text }),
                sections: sections.map((section) =>
                    List.Section({
                        id: section,
                        title: section,
                        items: found
                            .filter((link) => link.section === section)
                            .map((link) =>
                                List.Item({
                                    id: link.id,
                                    title: link.title,
                                    subtitle: link.url,
                                    actions: ActionPanel({
                                        items: [
                                            Action({ title: "Open", onAction: () => open(link.url) }),
                                            Action({
                                                title: "Copy URL",
                                                shortcut: { modifiers: ["cmd"], key: "c" },
                                                onAction: () => Clipboard.copy(link.url, { name: link.title }),
                                            }),
                                        ],
                                    }),
                                })
                            ),
                    })
                ),
                actions: ActionPanel({
                    items: [Action({ title: "Count", onAction: () => showToast({ title: `${found.length} links` }) })],
                }),
            });
        },
        { query: "" }
    );
    await view.render();
}
