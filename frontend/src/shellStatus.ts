// What the frame needs of the shell.

import { windowToken } from "./shell/bridge";

export { DRAG_REGION_ATTRIBUTE, getVersion } from "./shell";

export function windowTokenPresent(): boolean {
  return windowToken() !== null;
}
