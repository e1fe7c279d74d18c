import type { LaunchContext } from "kolvane-commands";

// An exception that escapes the command is reported by the launcher at its place in this
// file, not in the compiled script: the script carries its source map inline.
function checkSettings(settings: { retries: number }) {
    if (settings.retries < 0) {
        throw new RangeError(`retries must not be negative, got ${settings.retries}`);
    }
}

export default async function fail({ environment }: LaunchContext) {
    console.info(`${environment.commandName} starts`);
    setTimeout(() => checkSettings({ retries: -1 }), 0);
}
