// The panel onboarding's rules: which existing client or project the typed names pick, the chips
// offered, the tray hint, the shortcut named in it, and the welcome page's steps.

import type { PanelClient, PanelProject, ShellState } from '../../core/wire';
import { isInternalId } from '../entry/catalog.svelte';

export const CHIP_LIMIT = 6;

/** The highest hourly rate the setup takes for the first client; the native side refuses more. */
export const MAX_SETUP_RATE = 1_000_000;

/** What keeps a typed rate from the setup: text that is no amount, or an amount below 0 or above the highest rate. */
export function setupRateProblem(rate: number | null, typed: string): 'unreadable' | 'range' | null {
  if (typed.trim() === '') return null;
  if (rate === null) return 'unreadable';
  return rate < 0 || rate > MAX_SETUP_RATE ? 'range' : null;
}

export function ordinaryClients(clients: PanelClient[] | null | undefined): PanelClient[] {
  return (clients ?? []).filter((c) => !isInternalId(c.id));
}

export function sameName(a: string, b: string, locale: string): boolean {
  return a.trim().toLocaleLowerCase(locale) === b.trim().toLocaleLowerCase(locale);
}

const contains = (name: string, typed: string, locale: string) =>
  name.trim().toLocaleLowerCase(locale).includes(typed.trim().toLocaleLowerCase(locale));

export function matchedClient(clients: PanelClient[], typed: string, locale: string): PanelClient | null {
  if (!typed.trim()) return null;
  return ordinaryClients(clients).find((c) => sameName(c.name, typed, locale)) ?? null;
}

export function matchedProject(client: PanelClient | null, typed: string, locale: string): PanelProject | null {
  if (!client || !typed.trim()) return null;
  return client.projects.find((p) => sameName(p.name, typed, locale)) ?? null;
}

export function clientChips(clients: PanelClient[], typed: string, locale: string): PanelClient[] {
  const ordinary = ordinaryClients(clients).filter((c) => c.name.trim());
  const list = matchedClient(clients, typed, locale) ? ordinary : ordinary.filter((c) => contains(c.name, typed, locale));
  return list.slice(0, CHIP_LIMIT);
}

export function projectChips(client: PanelClient | null, typed: string, locale: string): PanelProject[] {
  if (!client) return [];
  const named = client.projects.filter((p) => p.name.trim());
  const list = matchedProject(client, typed, locale) ? named : named.filter((p) => contains(p.name, typed, locale));
  return list.slice(0, CHIP_LIMIT);
}

export type TrayHint = 'linux' | 'windows' | null;

export function trayHint(shell: Pick<ShellState, 'os' | 'trayAvailable' | 'showTrayHint'> | null | undefined): TrayHint {
  if (!shell) return null;
  if (shell.os === 'linux' && !shell.trayAvailable) return 'linux';
  return shell.showTrayHint ? 'windows' : null;
}

/** The toggle shortcut as the user reads it, while it works; null otherwise. */
export function onboardingShortcut(
  shell: Pick<ShellState, 'os' | 'hotkey'> | null | undefined,
  labels: (accelerator: string, os: string) => string[],
): string | null {
  const h = shell?.hotkey;
  if (!h || (h.status !== 'active' && h.status !== 'activePortal') || !h.accelerator) return null;
  return labels(h.accelerator, shell!.os).join(shell!.os === 'macos' ? '' : '+');
}

export interface WelcomeFacts {
  hasClient: boolean;
  hasProject: boolean;
}

export function welcomeFacts(clients: PanelClient[] | null | undefined): WelcomeFacts {
  const ordinary = ordinaryClients(clients);
  return { hasClient: ordinary.length > 0, hasProject: ordinary.some((c) => c.projects.length > 0) };
}

/** The view a native phase asks for. */
export function phaseView(phase: string | null | undefined): 'setup' | 'welcome' {
  return phase === 'setup' ? 'setup' : 'welcome';
}

/** The page of the GNOME extension that brings tray icons back. */
export const APPINDICATOR_EXTENSION_URL = 'https://extensions.gnome.org/extension/615/appindicator-support/';
export const WINDOWS_TASKBAR_SETTINGS = 'ms-settings:taskbar';
