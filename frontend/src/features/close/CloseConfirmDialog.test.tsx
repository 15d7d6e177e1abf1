import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import "../../i18n";

const handleCloseChoice = vi.fn<(choice: string, remember: boolean) => Promise<void>>(() =>
  Promise.resolve(),
);
vi.mock("../../commands", () => ({
  handleCloseChoice: (choice: string, remember: boolean) => handleCloseChoice(choice, remember),
}));

import { CloseConfirmDialog } from "./CloseConfirmDialog";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let host: HTMLElement | null = null;

afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
  host = null;
  handleCloseChoice.mockClear();
});

function render(tray: boolean | undefined) {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  act(() => root!.render(<CloseConfirmDialog open onOpenChange={() => undefined} tray={tray} />));
  return document.querySelector('[data-testid="close-confirm-dialog"]') as HTMLElement;
}

describe("CloseConfirmDialog", () => {
  it.each([
    { tray: true, button: "Minimize to tray", says: /system tray \(upload/ },
    { tray: undefined, button: "Minimize to tray", says: /system tray \(upload/ },
    { tray: false, button: "Minimize window", says: /running minimized.*no system tray/ },
  ])("offers what keeping the program running will do (tray: $tray)", ({ tray, button, says }) => {
    const dialog = render(tray);
    const hide = dialog.querySelector('[data-testid="close-hide"]') as HTMLButtonElement;
    expect(hide.textContent).toBe(button);
    expect(dialog.textContent).toMatch(says);
    act(() => hide.click());
    expect(handleCloseChoice).toHaveBeenCalledWith("hide", false);
  });
});
