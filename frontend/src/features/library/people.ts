// The teams and followed drivers the sources panel offers.

import { apiRequest } from "../../services/apiClient";
import { responseErrorMessage } from "../../services/errorCodes";
import { fetchFollowPage } from "../../services/session";

export interface TeamSummary {
  id: string;
  name: string;
  shortDesc?: string;
  isTeamOwner: boolean;
}

export interface FollowedDriver {
  userId: string;
  nickName: string;
  avatarUrl: string;
}

type Raw = Record<string, unknown>;

function record(v: unknown): Raw {
  return typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Raw) : {};
}

function text(v: unknown): string {
  return v === null || v === undefined ? "" : String(v);
}

export function teamSummary(raw: unknown): TeamSummary {
  const r = record(raw);
  const team = record(r.team);
  const summary: TeamSummary = {
    id: text(r.teamId),
    name: text(team.teamName),
    isTeamOwner: r.isTeamOwner === true,
  };
  if (team.shortDesc !== null && team.shortDesc !== undefined)
    summary.shortDesc = text(team.shortDesc);
  return summary;
}

export async function loadTeams(): Promise<TeamSummary[]> {
  const reply = await apiRequest<unknown>("/teamManage/relatedTeams");
  if (!reply || reply.success !== true || reply.data === null || reply.data === undefined)
    throw new Error(responseErrorMessage(reply, "Failed to load teams"));
  return Array.isArray(reply.data) ? reply.data.map(teamSummary) : [];
}

export function followedDriver(raw: unknown): FollowedDriver {
  const r = record(raw);
  return { userId: text(r.userId), nickName: text(r.nickName), avatarUrl: text(r.avatarUrl) };
}

export async function loadFollowedDrivers(): Promise<FollowedDriver[]> {
  const reply = await fetchFollowPage(1, 10);
  if (!reply || reply.success !== true || !reply.data)
    throw new Error(responseErrorMessage(reply, "Failed to load following drivers"));
  const list = (reply.data as { list?: unknown }).list;
  return Array.isArray(list) ? list.map(followedDriver) : [];
}

// The name a driver is listed and titled by.
export function driverName(d: FollowedDriver): string {
  return d.nickName || `User ${d.userId}`;
}

// The avatar badge's letter: the first character of the trimmed name, upper case; "?" if none.
export function badgeLetter(name: string): string {
  const first = [...name.trim()][0];
  return first ? first.toUpperCase() : "?";
}
