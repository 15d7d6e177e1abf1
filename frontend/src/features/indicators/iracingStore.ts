// The simulator link as the indicators show it. Until the first status arrives the link reads as
// unsupported.

import { Store } from "@tanstack/react-store";
import type { IracingStatus } from "../../records";

export const iracingStore = new Store<IracingStatus>({ connected: false, supported: false });

export function setIracingStatus(status: IracingStatus): void {
  iracingStore.setState(() => ({ connected: status.connected, supported: status.supported }));
}
