// The simulator link as the indicators show it.

import { Store } from "@tanstack/react-store";
import type { IracingStatus } from "../../records";

export const iracingStore = new Store<IracingStatus>({ connected: false, supported: true });
