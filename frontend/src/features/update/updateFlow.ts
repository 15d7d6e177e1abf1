// The update flow's start-up steps. Holders until the update flow is built.

// Loads the program's version into the update state.
export async function loadCurrentVersion(): Promise<void> {}

// A check whose outcome shows only when an update exists.
export async function checkForUpdateSilently(): Promise<void> {}
