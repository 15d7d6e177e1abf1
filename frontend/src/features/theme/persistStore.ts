// Keeps a store in the web view's local storage under one key: restored once, right where the
// store is created, and written again after every change. What comes back from storage passes
// the store's validator first; a field of the wrong shape is dropped, never laid over the state.

import type { Store } from "@tanstack/react-store";

// Returns the fields of `raw` that are valid for the store; anything else is left out.
export type StoredValidator<T> = (raw: unknown) => Partial<T>;

function storage(): Storage | undefined {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    return undefined;
  }
}

export function persistStore<T extends object>(
  store: Store<T>,
  key: string,
  validate: StoredValidator<T>,
): () => void {
  try {
    const text = storage()?.getItem(key);
    if (typeof text === "string") {
      const restored = validate(JSON.parse(text));
      store.setState((s) => ({ ...s, ...restored }));
    }
  } catch (e) {
    console.error(`[persist] failed to restore ${key}:`, e);
  }
  const sub = store.subscribe(() => {
    try {
      storage()?.setItem(key, JSON.stringify(store.state));
    } catch (e) {
      console.error(`[persist] failed to save ${key}:`, e);
    }
  });
  return () => sub.unsubscribe();
}

// A plain object, or nothing.
export function asRecord(raw: unknown): Record<string, unknown> | null {
  return raw !== null && typeof raw === "object" && !Array.isArray(raw)
    ? (raw as Record<string, unknown>)
    : null;
}
