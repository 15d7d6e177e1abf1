// The title bar: logo, app menu, window buttons, drag region. Holder until the window chrome is
// built; AppShell already hands it the app menu's state.

import lockupBlue from "../../assets/gridlune-lockup-horizontal-blue.svg";
import { DRAG_REGION_ATTRIBUTE } from "../../shell";

export interface TitleBarProps {
  appMenuOpen: boolean;
  onAppMenuOpenChange: (open: boolean) => void;
}

export function TitleBar(_props: TitleBarProps) {
  return (
    <header
      {...{ [DRAG_REGION_ATTRIBUTE]: "" }}
      data-testid="title-bar"
      className="flex h-11 shrink-0 items-center gap-3 border-b border-border px-4"
    >
      <img src={lockupBlue} alt="GridLune" className="h-6" draggable={false} />
    </header>
  );
}
