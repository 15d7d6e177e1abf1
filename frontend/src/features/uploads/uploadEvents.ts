// The upload flow's subscription to the picker's events. Holder until the upload flow is built:
// yields the listener's removal function, or null when none was registered.

import type { UnlistenFn } from "../../shell";

export async function subscribeUploadEvents(): Promise<UnlistenFn | null> {
  return null;
}
