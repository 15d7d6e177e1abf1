// How the status bar names the signed-in user.

import type { UserModel } from "../../records";

export function displayName(user: Pick<UserModel, "nickName" | "email"> | null, fallback: string) {
  const nick = user?.nickName?.trim();
  if (nick) return nick;
  const email = user?.email?.trim();
  return email || fallback;
}

export function initialOf(name: string): string {
  const first = Array.from(name)[0] ?? "";
  return first.toUpperCase();
}
