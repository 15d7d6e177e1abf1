// The shell's dialog facility: the folder chooser. Loaded on first use.

import { invoke } from "./bridge";

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
}

// The chosen path, or null when the user cancelled.
export function open(options: OpenDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|open", { options });
}
