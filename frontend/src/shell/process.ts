// Ending or restarting the program.

import { invoke } from "./bridge";

export function relaunch(): Promise<void> {
  return invoke("plugin:process|restart");
}

export function exit(code = 0): Promise<void> {
  return invoke("plugin:process|exit", { code });
}
