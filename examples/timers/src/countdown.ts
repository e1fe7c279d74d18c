import { Action, ActionPanel, Detail, LaunchContext, createView, showToast } from "kolvane-commands";

// A countdown: setInterval ticks every second, clearInterval stops it, and a last
// setTimeout rings a moment after zero. The launcher keeps the time.
export default async function countdown({ preferences }: LaunchContext) {
    const start = Math.max(1, Number.parseInt(preferences.seconds ?? "3", 10) || 3);
    let interval: number | undefined;

    const view = createView(
        (state, view) =>
            Detail({
                navigationTitle: "Countdown",
                markdown: state.left > 0 ? `# ${state.left}` : "# Done",
                actions: ActionPanel({
                    items: [
                        state.left > 0 &&
                            Action({
                                title: "Stop",
                                onAction: () => {
                                    clearInterval(interval);
                                    return view.setState({ left: 0 });
                                },
                            }),
                    ],
                }),
            }),
        { left: start }
    );

    interval = setInterval(() => {
        const left = view.state.left - 1;
        view.setState({ left });
        if (left <= 0) {
            clearInterval(interval);
            setTimeout(() => showToast({ title: "Time is up" }), 100);
        }
    }, 1000);
    await view.render();
}
