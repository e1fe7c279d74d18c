// The Kolvane command API. Evaluated in every command's context before the command's own script.
