import { Clipboard, LaunchContext, showToast, utils } from "kolvane-commands";

// A command without a view: it does its work and ends when its promise settles.
// The launcher confirms the copy with a toast of its own.
export default async function command({ environment }: LaunchContext) {
    try {
        const id = await utils.uuid();
        await Clipboard.copy(id, { name: "a new UUID" });
        console.info(`${environment.commandName} copied ${id}`);
    } catch (error) {
        await showToast({ style: "failure", title: "Could not copy a UUID", message: String(error) });
    }
}
