import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import lockupBlue from "./assets/gridlune-lockup-horizontal-blue.svg";
import { DRAG_REGION_ATTRIBUTE, getVersion, windowTokenPresent } from "./shellStatus";

// The frame the interface's screens mount into.
export function App() {
  const { t } = useTranslation();
  const [version, setVersion] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    if (!windowTokenPresent()) return;
    let cancelled = false;
    getVersion()
      .then((v) => !cancelled && setVersion(v))
      .catch((e) => !cancelled && setFailure(String(e)));
    return () => {
      cancelled = true;
    };
  }, []);

  return (
    <div className="flex h-full flex-col">
      <header
        {...{ [DRAG_REGION_ATTRIBUTE]: "" }}
        className="flex h-11 shrink-0 items-center gap-3 border-b border-border px-4"
      >
        <img src={lockupBlue} alt="GridLune" className="h-6" draggable={false} />
      </header>
      <main
        className="flex flex-1 flex-col items-center justify-center gap-2"
        data-testid="app-root"
      >
        <h1 className="text-2xl font-semibold">{t("app.title")}</h1>
        {!windowTokenPresent() && <p className="text-muted-foreground">{t("app.noToken")}</p>}
        {windowTokenPresent() && version === null && failure === null && (
          <p className="text-muted-foreground">{t("app.starting")}</p>
        )}
        {version !== null && (
          <p className="text-muted-foreground" data-testid="app-version">
            {t("app.version", { version })}
          </p>
        )}
        {failure !== null && <p className="text-destructive">{failure}</p>}
      </main>
    </div>
  );
}
