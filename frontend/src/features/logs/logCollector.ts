// The main window's log collector (its own module chunk). Holder until log collection is built.

export function startLogCollector(_devMode: boolean): void {}
