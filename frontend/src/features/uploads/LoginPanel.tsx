// The sign-in entry of the status bar and its form. The password lives in this form's state only:
// it goes out once with the sign-in request and is never stored, logged or shown anywhere else.
// Any part of the interface opens the form through `openLoginPanel`.

import { useSelector } from "@tanstack/react-store";
import { Eye, EyeOff, LoaderCircle, LogIn } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { clearAccessToken } from "../../services/apiClient";
import { businessErrorText } from "../../services/errorCodes";
import { completeSignIn, login, sessionStore } from "../../services/session";
import { Button } from "../../ui/button";
import { cn } from "../../ui/cn";
import { Input } from "../../ui/input";
import { Label } from "../../ui/label";
import { Popover, PopoverContent, PopoverTrigger } from "../../ui/popover";
import { Separator } from "../../ui/separator";
import { ErrorNotice, explainError } from "../errors";

type Translate = (key: string) => string;

function failureText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return typeof e === "string" ? e : "";
}

// Signs in with the entered values; resolves to the text to show, or null once signed in.
export async function submitSignIn(
  t: Translate,
  email: string,
  password: string,
): Promise<string | null> {
  if (email === "" || password === "") return t("auth.emailRequired");
  try {
    const reply = await login(email, password);
    // The refusal's code in the interface's language when the dictionary knows it.
    if (reply.success !== true || !reply.data)
      return (
        businessErrorText(reply.code) || reply.message || reply.errorMsg || t("auth.loginFailed")
      );
    // The core stores the session, then the interface shows it, which starts the uploads that
    // waited for a sign-in.
    await completeSignIn(reply.data, email);
    return null;
  } catch (e) {
    // A session the core could not keep is no session: its token is not held either.
    if (sessionStore.state.session === null) clearAccessToken();
    console.error("[biz] 登录失败:", failureText(e));
    return failureText(e) || t("auth.loginFailed");
  }
}

export function LoginPanel() {
  const { t } = useTranslation();
  const tick = useSelector(sessionStore, (s) => s.openLoginPanelTick);
  const [open, setOpen] = useState(false);
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [showPassword, setShowPassword] = useState(false);
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useState("");
  const seenTick = useRef(tick);

  useEffect(() => {
    if (tick !== seenTick.current && tick > 0) setOpen(true);
    seenTick.current = tick;
  }, [tick]);

  const onSubmit = async (e: FormEvent) => {
    e.preventDefault();
    if (submitting) return;
    if (email === "" || password === "") {
      setError(t("auth.emailRequired"));
      return;
    }
    setSubmitting(true);
    setError("");
    try {
      const failure = await submitSignIn(t, email, password);
      if (failure === null) {
        setPassword("");
        setOpen(false);
      } else {
        setError(failure);
      }
    } finally {
      setSubmitting(false);
    }
  };

  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger asChild>
        <button
          type="button"
          title={t("auth.signIn")}
          className={cn(
            "flex h-6 items-center gap-1 rounded px-2 text-xs font-medium text-muted-foreground hover:bg-accent",
            open && "sb-entry-active",
          )}
          data-testid="login-entry"
        >
          <LogIn className="size-3.5" />
          {t("auth.signIn")}
        </button>
      </PopoverTrigger>
      <PopoverContent align="end" className="w-80 p-4" data-testid="login-panel">
        <form className="flex flex-col gap-3" onSubmit={(e) => void onSubmit(e)} noValidate>
          <div className="flex flex-col gap-0.5">
            <h2 className="text-base font-semibold">{t("auth.signInTitle")}</h2>
            <p className="text-xs text-muted-foreground">{t("auth.signInSubtitle")}</p>
          </div>
          <Separator />
          <div className="flex flex-col gap-1.5">
            <Label htmlFor="login-email">{t("auth.email")}</Label>
            <Input
              id="login-email"
              type="email"
              autoComplete="username"
              placeholder="driver@example.com"
              value={email}
              onChange={(e) => setEmail(e.target.value)}
            />
          </div>
          <div className="flex flex-col gap-1.5">
            <Label htmlFor="login-password">{t("auth.password")}</Label>
            <div className="relative">
              <Input
                id="login-password"
                type={showPassword ? "text" : "password"}
                autoComplete="current-password"
                placeholder="••••••••"
                className="pr-9"
                value={password}
                onChange={(e) => setPassword(e.target.value)}
              />
              <button
                type="button"
                className="absolute inset-y-0 right-0 flex w-9 items-center justify-center text-muted-foreground hover:text-foreground"
                aria-label={showPassword ? t("auth.hidePassword") : t("auth.showPassword")}
                onClick={() => setShowPassword((v) => !v)}
              >
                {showPassword ? <EyeOff className="size-4" /> : <Eye className="size-4" />}
              </button>
            </div>
          </div>
          {error !== "" && (
            <ErrorNotice
              error={explainError(error, t("auth.loginFailedHint"))}
              className="text-xs break-words"
              testId="login-error"
            />
          )}
          <Button type="submit" className="w-full" disabled={submitting}>
            {submitting ? (
              <>
                <LoaderCircle className="animate-spin" />
                {t("auth.signingIn")}
              </>
            ) : (
              t("auth.signIn")
            )}
          </Button>
        </form>
      </PopoverContent>
    </Popover>
  );
}
