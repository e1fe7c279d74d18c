import { Action, ActionPanel, Clipboard, List, LaunchContext, createView, showToast } from "kolvane-commands";

interface Planet {
    id: string;
    name: string;
    fact: string;
}

const planets: Planet[] = [
    { id: "mercury", name: "Mercury", fact: "The closest to the Sun" },
    { id: "venus", name: "Venus", fact: "The hottest of all" },
    { id: "earth", name: "Earth", fact: "Home" },
    { id: "mars", name: "Mars", fact: "Red with iron dust" },
    { id: "jupiter", name: "Jupiter", fact: "The largest of all" },
];

function matches(planet: Planet, query: string): boolean {
    const wanted = query.trim().toLowerCase();
    return planet.name.toLowerCase().includes(wanted) || planet.fact.toLowerCase().includes(wanted);
}

// A list of planets to search; each one's action greets it with a toast.
export default async function hello({ preferences }: LaunchContext) {
    const sender = preferences.name || "world";
    const view = createView(
        (state, view) =>
            List({
                navigationTitle: `Hello from ${sender}`,
                searchBarPlaceholder: "Search planets",
                onSearchTextChange: (query) => view.setState({ query }),
                items: planets
                    .filter((planet) => matches(planet, state.query))
                    .map((planet) =>
                        List.Item({
                            id: planet.id,
                            title: planet.name,
                            subtitle: planet.fact,
                            actions: ActionPanel({
                                items: [
                                    Action({
                                        title: "Say Hello",
                                        onAction: () =>
                                            showToast({ title: `Hello, ${planet.name}!`, message: `Greetings from ${sender}` }),
                                    }),
                                    Action({
                                        title: "Copy Name",
                                        shortcut: { modifiers: ["cmd"], key: "c" },
                                        onAction: () => Clipboard.copy(planet.name, { name: "planet name" }),
                                    }),
                                ],
                            }),
                        })
                    ),
            }),
        { query: "" }
    );
    await view.render();
}
