// The settings dialog: every change is saved at once, one key per patch, with no save button.
// In developer mode a second view edits the two service addresses, saved when a field loses the
// focus. Values are read anew from the core at every opening.

import {
  Check,
  CloudUpload,
  EyeOff,
  FolderOpen,
  Minimize2,
  Monitor,
  Moon,
  Palette,
  Power,
  Radio,
  RefreshCw,
  Settings,
  Sun,
  TriangleAlert,
} from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import {
  getConfig,
  isLaunchAtLoginSupported,
  pickTelemetryDirectory,
  setConfig,
  setLaunchAtLogin,
} from "../../commands";
import {
  loadServerConfig,
  setServerConfig,
  getBizServer,
  getFsServer,
} from "../../services/serverConfig";
import { Badge } from "../../ui/badge";
import { Button } from "../../ui/button";
import { cn } from "../../ui/cn";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "../../ui/dialog";
import { Input } from "../../ui/input";
import { Label } from "../../ui/label";
import { Separator } from "../../ui/separator";
import { Switch } from "../../ui/switch";
import { bumpCloudRefresh, bumpLocalRefresh, libraryStore } from "../library";
import { setThemeMode, useThemeMode, type ThemeMode } from "../theme";
import { resetUpdater } from "../update";
import { useStore } from "@tanstack/react-store";
import {
  CHANNEL_CHOICES,
  CLOSE_CHOICES,
  errorText,
  normalizeAddress,
  RATE_CHOICES,
  saveOne,
  SETTINGS_BEFORE_READING,
  valuesFromConfig,
  type SettingsValues,
} from "./settingsModel";

export interface SettingsDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

interface Choice<V> {
  value: V;
  label: string;
  icon?: ReactNode;
}

function ChoiceGroup<V extends string | number>({
  choices,
  selected,
  onChoose,
  testId,
}: {
  choices: Choice<V>[];
  selected: V;
  onChoose: (v: V) => void;
  testId: string;
}) {
  return (
    <div className="flex flex-wrap gap-1 rounded-lg bg-muted p-1" role="group" data-testid={testId}>
      {choices.map((c) => {
        const active = c.value === selected;
        return (
          <button
            key={String(c.value)}
            type="button"
            aria-pressed={active}
            data-value={String(c.value)}
            onClick={() => onChoose(c.value)}
            className={cn(
              "flex h-8 items-center gap-1.5 rounded-md px-3 text-xs font-medium transition-colors [&_svg]:size-3.5",
              active
                ? "bg-primary/15 text-primary shadow-sm"
                : "text-muted-foreground hover:bg-accent hover:text-accent-foreground",
            )}
          >
            {c.icon}
            {c.label}
          </button>
        );
      })}
    </div>
  );
}

function SettingsCard({
  icon,
  title,
  children,
  testId,
}: {
  icon: ReactNode;
  title: string;
  children: ReactNode;
  testId?: string;
}) {
  return (
    <section className="glass-panel rounded-xl" data-testid={testId}>
      <header className="flex items-center gap-2 px-4 py-3 text-sm font-semibold [&_svg]:size-4 [&_svg]:text-primary">
        {icon}
        {title}
      </header>
      <Separator />
      <div className="flex flex-col gap-4 px-4 py-3">{children}</div>
    </section>
  );
}

function Row({
  label,
  desc,
  htmlFor,
  children,
}: {
  label?: string;
  desc: string;
  htmlFor?: string;
  children: ReactNode;
}) {
  return (
    <div className="flex items-center justify-between gap-4">
      <div className="flex min-w-0 flex-col gap-1">
        {label && (
          <Label htmlFor={htmlFor} className="text-sm font-medium">
            {label}
          </Label>
        )}
        <p className="text-xs text-muted-foreground">{desc}</p>
      </div>
      <div className="shrink-0">{children}</div>
    </div>
  );
}

export function SettingsDialog({ open, onOpenChange }: SettingsDialogProps) {
  const { t } = useTranslation();
  const devMode = useStore(libraryStore, (s) => s.devMode);
  const themeMode = useThemeMode();
  const [values, setValues] = useState<SettingsValues>(SETTINGS_BEFORE_READING);
  const saved = useRef<SettingsValues>(SETTINGS_BEFORE_READING);
  const [launchSupported, setLaunchSupported] = useState(false);
  const [devView, setDevView] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [savedMark, setSavedMark] = useState<{ biz: boolean; fs: boolean }>({
    biz: false,
    fs: false,
  });

  // Every opening starts in the user view without an old error.
  const [lastOpen, setLastOpen] = useState(open);
  if (open !== lastOpen) {
    setLastOpen(open);
    if (open) {
      setDevView(false);
      setSaveError(null);
    }
  }

  useEffect(() => {
    if (!open) return;
    let live = true;
    getConfig().then(
      (c) => {
        if (!live) return;
        const v = valuesFromConfig(c);
        saved.current = v;
        setValues(v);
      },
      (e) => console.error("[settings] 读取配置失败:", e),
    );
    isLaunchAtLoginSupported().then(
      (s) => {
        if (live) setLaunchSupported(s);
      },
      (e) => console.error("[settings] 查询开机自启动支持失败:", e),
    );
    return () => {
      live = false;
    };
  }, [open]);

  const show = <K extends keyof SettingsValues>(key: K, value: SettingsValues[K]) =>
    setValues((v) => ({ ...v, [key]: value }));

  const save = <K extends Exclude<keyof SettingsValues, "telemetryDir" | "bizServer" | "fsServer">>(
    key: K,
    next: SettingsValues[K],
  ) => {
    void saveOne({ setConfig, show, showError: setSaveError }, key, next, saved.current[key]).then(
      (ok) => {
        if (ok) saved.current = { ...saved.current, [key]: next };
      },
    );
  };

  const changeLaunch = async (enabled: boolean) => {
    setSaveError(null);
    try {
      await setLaunchAtLogin(enabled);
      saved.current = { ...saved.current, launchAtLogin: enabled };
      show("launchAtLogin", enabled);
    } catch (e) {
      console.error("[settings] 设置开机自启动失败:", e);
      setSaveError(errorText(e));
    }
  };

  const chooseFolder = async () => {
    const folder = await pickTelemetryDirectory();
    if (!folder) return;
    show("telemetryDir", folder);
    setSaveError(null);
    try {
      await setConfig({ telemetryDir: folder });
    } catch (e) {
      console.error("[settings] 保存遥测目录失败:", e);
      show("telemetryDir", saved.current.telemetryDir);
      setSaveError(errorText(e));
      return;
    }
    saved.current = { ...saved.current, telemetryDir: folder };
    libraryStore.setState((s) => ({ ...s, dir: folder, submittedDir: folder }));
    bumpLocalRefresh();
  };

  const changeChannel = (channel: SettingsValues["updateChannel"]) => {
    if (channel === values.updateChannel) return;
    save("updateChannel", channel);
    resetUpdater();
  };

  const saveAddress = async (which: "bizServer" | "fsServer") => {
    const result = normalizeAddress(values[which]);
    if (result === saved.current[which]) return;
    try {
      await loadServerConfig();
      await setConfig({ [which]: result });
      if (which === "bizServer") setServerConfig(result, getFsServer());
      else setServerConfig(getBizServer(), result);
      saved.current = { ...saved.current, [which]: result };
      const mark = which === "bizServer" ? "biz" : "fs";
      setSavedMark((m) => ({ ...m, [mark]: true }));
      setTimeout(() => setSavedMark((m) => ({ ...m, [mark]: false })), 2000);
      bumpCloudRefresh();
    } catch (e) {
      console.error("[settings] 保存服务地址失败:", e);
    }
  };

  const themeChoices: Choice<ThemeMode>[] = [
    { value: "light", label: t("settings.themeLight"), icon: <Sun /> },
    { value: "dark", label: t("settings.themeDark"), icon: <Moon /> },
    { value: "system", label: t("settings.themeSystem"), icon: <Monitor /> },
  ];

  const showDev = devMode && devView;

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      {/* The dialog's own grid, full width, padding and gap come later in the stylesheet than
          these classes, so the ones that replace them are marked important. */}
      <DialogContent
        data-testid="settings-dialog"
        closeLabel={t("analysis.close")}
        className="flex! h-[95vh] w-[80vw]! max-w-none flex-col gap-0! overflow-hidden p-0!"
      >
        <div
          data-testid="settings-header"
          className="mx-auto flex w-full max-w-3xl items-center gap-3 px-6 pt-6 pb-4"
        >
          <div className="flex size-9 items-center justify-center rounded-lg bg-primary/15 text-primary">
            <Settings className="size-5" />
          </div>
          <div className="flex min-w-0 flex-1 flex-col">
            <DialogTitle>{t("settings.title")}</DialogTitle>
            <DialogDescription>{t("settings.subtitle")}</DialogDescription>
          </div>
          {devMode && (
            <div className="mr-8 flex items-center gap-2">
              <Badge
                variant="outline"
                data-testid="settings-mode-badge"
                className={cn(devView && "border-amber-500/50 text-amber-600 dark:text-amber-400")}
              >
                {t("settings.modeLabel")}：
                {devView ? t("settings.tabDeveloper") : t("settings.tabUser")}
              </Badge>
              <Switch
                aria-label={t("settings.modeLabel")}
                data-testid="settings-dev-switch"
                checked={devView}
                onCheckedChange={setDevView}
              />
            </div>
          )}
        </div>
        {saveError && (
          <div
            role="alert"
            data-testid="settings-error"
            className="mx-auto mb-2 flex w-full max-w-3xl items-center gap-2 px-6 text-xs text-destructive"
          >
            <TriangleAlert className="size-3.5 shrink-0" />
            <span className="break-words">{saveError}</span>
          </div>
        )}
        <div className="min-h-0 flex-1 overflow-y-auto">
          <div
            key={showDev ? "dev" : "user"}
            className="mx-auto flex w-full max-w-3xl flex-col gap-4 px-6 pb-6"
            style={{ animation: "settings-fade 300ms ease-out" }}
          >
            {showDev ? (
              <SettingsCard
                icon={<Settings />}
                title={t("settings.devConfig")}
                testId="settings-dev-card"
              >
                {(["bizServer", "fsServer"] as const).map((which) => {
                  const id = which === "bizServer" ? "biz-server" : "fs-server";
                  const mark = which === "bizServer" ? savedMark.biz : savedMark.fs;
                  return (
                    <div key={which} className="flex flex-col gap-1.5">
                      <Label htmlFor={id} className="text-sm font-medium">
                        {t(
                          which === "bizServer"
                            ? "settings.bizServerLabel"
                            : "settings.fsServerLabel",
                        )}
                      </Label>
                      <p className="text-xs text-muted-foreground">
                        {t(
                          which === "bizServer"
                            ? "settings.bizServerDesc"
                            : "settings.fsServerDesc",
                        )}
                      </p>
                      <div className="flex items-center gap-2">
                        <Input
                          id={id}
                          value={values[which]}
                          placeholder={t("settings.serverAddressPlaceholder")}
                          onChange={(e) => show(which, e.target.value)}
                          onBlur={() => void saveAddress(which)}
                        />
                        {mark && (
                          <Check className="size-4 text-emerald-500" data-testid={`${id}-saved`} />
                        )}
                      </div>
                    </div>
                  );
                })}
              </SettingsCard>
            ) : (
              <>
                <SettingsCard icon={<Palette />} title={t("settings.appearance")}>
                  <Row label={t("settings.appearanceLabel")} desc={t("settings.appearanceDesc")}>
                    <ChoiceGroup
                      testId="settings-theme"
                      choices={themeChoices}
                      selected={themeMode}
                      onChoose={setThemeMode}
                    />
                  </Row>
                </SettingsCard>
                <SettingsCard icon={<Power />} title={t("settings.launchAtLogin")}>
                  <Row
                    label={t("settings.launchLabel")}
                    desc={t("settings.launchDesc")}
                    htmlFor="launch-at-login"
                  >
                    <Switch
                      id="launch-at-login"
                      aria-label={t("settings.launchLabel")}
                      checked={values.launchAtLogin}
                      disabled={!launchSupported}
                      onCheckedChange={(v) => void changeLaunch(v)}
                    />
                  </Row>
                </SettingsCard>
                <SettingsCard icon={<EyeOff />} title={t("settings.minimizeToTray")}>
                  <Row
                    label={t("settings.minimizeToTrayLabel")}
                    desc={t("settings.minimizeToTrayDesc")}
                    htmlFor="minimize-to-tray-on-startup"
                  >
                    <Switch
                      id="minimize-to-tray-on-startup"
                      aria-label={t("settings.minimizeToTrayLabel")}
                      checked={values.minimizeToTrayOnStartup}
                      onCheckedChange={(v) => save("minimizeToTrayOnStartup", v)}
                    />
                  </Row>
                </SettingsCard>
                <SettingsCard icon={<Minimize2 />} title={t("settings.closeBehavior")}>
                  <Row
                    label={t("settings.closeBehaviorLabel")}
                    desc={t("settings.closeBehaviorDesc")}
                  >
                    <ChoiceGroup
                      testId="settings-close"
                      choices={CLOSE_CHOICES.map((c) => ({ value: c.value, label: t(c.key) }))}
                      selected={values.closeBehavior}
                      onChoose={(v) => save("closeBehavior", v)}
                    />
                  </Row>
                </SettingsCard>
                <SettingsCard icon={<FolderOpen />} title={t("settings.telemetryDirLabel")}>
                  <Row desc={t("settings.telemetryDirDesc")}>
                    <div className="flex items-center gap-2">
                      <span
                        data-testid="settings-telemetry-dir"
                        title={values.telemetryDir}
                        className="max-w-64 truncate rounded-md bg-muted px-2 py-1 font-mono text-xs"
                      >
                        {values.telemetryDir || "…"}
                      </span>
                      <Button
                        size="sm"
                        variant="outline"
                        data-testid="settings-choose-dir"
                        onClick={() => void chooseFolder()}
                      >
                        <FolderOpen />
                        {t("settings.chooseTelemetryDir")}
                      </Button>
                    </div>
                  </Row>
                </SettingsCard>
                <SettingsCard icon={<CloudUpload />} title={t("settings.telemetryUpload")}>
                  <Row
                    label={t("settings.uploadLabel")}
                    desc={t("settings.uploadDesc")}
                    htmlFor="upload-telemetry"
                  >
                    <Switch
                      id="upload-telemetry"
                      aria-label={t("settings.uploadLabel")}
                      checked={values.uploadTelemetry}
                      onCheckedChange={(v) => save("uploadTelemetry", v)}
                    />
                  </Row>
                </SettingsCard>
                <SettingsCard icon={<Radio />} title={t("settings.irmTelemetry")}>
                  <Row
                    label={t("settings.irmModuleLabel")}
                    desc={t("settings.irmModuleDesc")}
                    htmlFor="irm-module"
                  >
                    <Switch
                      id="irm-module"
                      aria-label={t("settings.irmModuleLabel")}
                      checked={values.irmModuleEnabled}
                      onCheckedChange={(v) => save("irmModuleEnabled", v)}
                    />
                  </Row>
                  <Row label={t("settings.irmRateLabel")} desc={t("settings.irmRateDesc")}>
                    <ChoiceGroup
                      testId="settings-rate"
                      choices={RATE_CHOICES.map((c) => ({
                        value: c.value as number,
                        label: t(c.key),
                      }))}
                      selected={values.irmUploadRateLimitBytes}
                      onChoose={(v) => save("irmUploadRateLimitBytes", v)}
                    />
                  </Row>
                </SettingsCard>
                <SettingsCard icon={<RefreshCw />} title={t("settings.updateChannel")}>
                  <Row
                    label={t("settings.updateChannelLabel")}
                    desc={t("settings.updateChannelDesc")}
                  >
                    <ChoiceGroup
                      testId="settings-channel"
                      choices={CHANNEL_CHOICES.map((c) => ({ value: c.value, label: t(c.key) }))}
                      selected={values.updateChannel}
                      onChoose={changeChannel}
                    />
                  </Row>
                </SettingsCard>
              </>
            )}
          </div>
        </div>
      </DialogContent>
    </Dialog>
  );
}
