// The settings page's structure: which panes exist, in which groups and order, which single settings
// the search finds, and what the host's facts hide.

import type { ShellState } from '../../../core/wire';

export interface SettingsGroupDef {
  id: string;
  labelKey: string;
  panes: { id: string; labelKey: string }[];
}

const groupPanes: [string, string[]][] = [
  ['app', ['general', 'shortcuts', 'tray']],
  ['tracking', ['tracking', 'agents']],
  ['connections', ['suite', 'companion', 'mcp', 'webhooks']],
  ['data', ['backup', 'reset']],
  ['help', ['help', 'about']],
];

export const settingsGroups: SettingsGroupDef[] = groupPanes.map(([id, panes]) => ({
  id,
  labelKey: `settings.group.${id}`,
  panes: panes.map((pane) => ({ id: pane, labelKey: `settings.pane.${pane}` })),
}));

export const settingsPaneIds: string[] = settingsGroups.flatMap((g) => g.panes.map((p) => p.id));

/** Panes with a one-line subtitle under their title ("settings.pane.<id>.text"). */
export const settingsPaneSubtitles: Record<string, string> = Object.fromEntries(
  ['general', 'shortcuts', 'tray', 'tracking', 'agents', 'suite', 'webhooks', 'backup', 'reset'].map((id) => [
    id,
    `settings.pane.${id}.text`,
  ]),
);

export interface SettingsIndexEntry {
  id: string;
  pane: string;
  labelKey: string;
  keywords: string[];
}

const entry = (id: string, pane: string, labelKey: string, keywords: string): SettingsIndexEntry => ({
  id,
  pane,
  labelKey,
  keywords: keywords.split(', '),
});

export const settingsSearchIndex: SettingsIndexEntry[] = [
  entry('launch-at-login', 'general', 'settings.general.startup.launchAtLogin', 'Autostart, Start, Anmelden, Login'),
  entry('appearance', 'general', 'settings.general.appearance.label', 'Darstellung, Hell, Dunkel, Light, Dark, Theme, Modus'),
  entry('language', 'general', 'settings.general.language.label', 'Sprache, Language, Deutsch, English'),
  entry('auto-updates', 'about', 'settings.general.updates.auto', 'Update, Version, Aktualisierung'),
  entry('check-updates', 'about', 'settings.general.updates.checkNow', 'Update, Version, Aktualisierung, Prüfen'),
  entry('toggle-shortcut', 'shortcuts', 'settings.general.shortcut.toggle', 'Kürzel, Shortcut, Hotkey, Tastatur'),
  entry('window-shortcuts', 'shortcuts', 'settings.shortcuts.window', 'Strg, Ctrl, Tastatur, Keyboard'),
  entry('panel-mode', 'tray', 'settings.general.panel.mode', 'Popover, Fenster, Window, Tray, Panel'),
  entry('tray-label', 'tray', 'settings.general.panel.trayLabel', 'Symbol, Icon, Text, Tray'),
  entry('mini-timer', 'tray', 'settings.general.panel.miniTimer', 'Mini, Leiste, Bar, Overlay'),
  entry('mini-timer-capture', 'tray', 'settings.general.panel.miniTimer.hideFromCapture', 'Bildschirmaufnahme, Screen recording, Teilen'),
  entry('reminder', 'tracking', 'settings.general.reminder.toggle', 'Erinnerung, Reminder, Timer'),
  entry('idle', 'tracking', 'settings.general.idle.toggle', 'Inaktivität, Idle, Pause, Abwesend'),
  entry('nudge', 'tracking', 'settings.general.nudge.toggle', 'Erinnerung, Nudge, ohne Timer, Hinweis'),
  entry('currency', 'tracking', 'settings.billing.currency.heading', 'Währung, Currency, EUR, Euro'),
  entry('rounding', 'tracking', 'settings.billing.rounding.heading', 'Rundung, Rounding, Abrechnung'),
  entry('nudge-work-hours', 'tracking', 'settings.general.nudge.workHours.toggle', 'Arbeitszeit, Work hours'),
  entry('nudge-end-of-day', 'tracking', 'settings.general.nudge.endOfDay.toggle', 'Feierabend, End of day'),
  entry('nudge-learn-apps', 'tracking', 'settings.general.nudge.learnApps.toggle', 'App, Lernen, Learn'),
  entry('agent-tools', 'agents', 'settings.agents.tools', 'Claude Code, Codex, Cursor, KI, AI, Agent'),
  entry('agent-behaviour', 'agents', 'settings.agents.behaviour', 'Pause, Sitzung, Session, Beschreibung'),
  entry('suite-status', 'suite', 'settings.suite.status', 'riri, zuruz, rerud, Meetings, Rechnung'),
  entry('companion-pair', 'companion', 'settings.companion.pair', 'Handy, Smartphone, iPhone, Android, App, Rozad Azozar, QR, Koppeln, Phone, Pair'),
  entry('mcp-server', 'mcp', 'settings.pane.mcp', 'MCP, Claude Desktop, Cursor, KI-Client, AI client'),
  entry('webhooks', 'webhooks', 'settings.pane.webhooks', 'Webhook, n8n, Zapier, Automatisierung'),
  entry('backup-now', 'backup', 'backup.manual.create', 'Backup, Sichern, Sicherung, Wiederherstellen, Restore'),
  entry('backup-auto', 'backup', 'backup.auto.toggle', 'Automatisch, Ordner, Intervall, Folder'),
  entry('backup-folder', 'backup', 'backup.auto.chooseFolder', 'Ordner, Folder, Speicherort'),
  entry('backup-password', 'backup', 'backup.encryption.heading', 'Passwort, Password, Verschlüsselung, Encryption'),
  entry('reset-entries', 'reset', 'settings.general.data.resetButton', 'Löschen, Delete, Zurücksetzen, Reset'),
  entry('help-logs', 'help', 'settings.help.logs', 'Protokoll, Log, Fehler, Problem, Diagnose'),
  entry('about-version', 'about', 'settings.about.version', 'Version, Über, About, Datenschutz, Privacy'),
];

export interface SettingsVisibility {
  os: string;
  miniTimer: string;
  miniTimerCapture: boolean;
  updateChannel: string;
}

export function settingsVisibility(shell: Partial<ShellState> | null | undefined): SettingsVisibility {
  return {
    os: shell?.os ?? 'linux',
    miniTimer: shell?.miniTimer?.availability ?? 'noDisplay',
    miniTimerCapture: shell?.miniTimer?.canHideFromCapture === true,
    updateChannel: shell?.updateChannel ?? 'none',
  };
}

export const paneVisible = (pane: string, v: SettingsVisibility): boolean => !(pane === 'tray' && v.os === 'macos');

export const miniTimerSupported = (v: SettingsVisibility): boolean =>
  v.os !== 'macos' && v.miniTimer !== 'noDisplay' && v.miniTimer !== 'unsupportedDesktop';

export const updatesSupported = (v: SettingsVisibility): boolean => v.os === 'macos' || v.updateChannel !== 'none';

export function entryVisible(id: string, v: SettingsVisibility): boolean {
  switch (id) {
    case 'panel-mode':
      return v.os !== 'macos';
    case 'tray-label':
      return v.os === 'linux' || (v.os !== 'macos' && v.miniTimer === 'available');
    case 'mini-timer':
      return miniTimerSupported(v);
    case 'mini-timer-capture':
      return miniTimerSupported(v) && v.miniTimer === 'available' && v.miniTimerCapture;
    case 'auto-updates':
    case 'check-updates':
      return updatesSupported(v);
    default:
      return true;
  }
}

export function visibleGroups(v: SettingsVisibility): SettingsGroupDef[] {
  return settingsGroups
    .map((g) => ({ ...g, panes: g.panes.filter((p) => paneVisible(p.id, v)) }))
    .filter((g) => g.panes.length > 0);
}

export function visibleSearchEntries(v: SettingsVisibility): SettingsIndexEntry[] {
  return settingsSearchIndex.filter((e) => paneVisible(e.pane, v) && entryVisible(e.id, v));
}

/** Drops the companion pane (and groups left empty) unless the companion feature is known to be on. */
export function withCompanion(groups: SettingsGroupDef[], on: boolean | null): SettingsGroupDef[];
export function withCompanion(entries: SettingsIndexEntry[], on: boolean | null): SettingsIndexEntry[];
export function withCompanion(list: (SettingsGroupDef | SettingsIndexEntry)[], on: boolean | null) {
  if (on === true) return list;
  return list.flatMap<SettingsGroupDef | SettingsIndexEntry>((item) => {
    if ('panes' in item) {
      const panes = item.panes.filter((p) => p.id !== 'companion');
      return panes.length ? [{ ...item, panes }] : [];
    }
    return item.id === 'companion-pair' ? [] : [item];
  });
}

const paneAliases: Record<string, string> = { agenttools: 'agents', data: 'backup' };

export function normalizePane(text: string | null | undefined): string | null {
  if (!text) return null;
  const id = paneAliases[text] ?? text;
  return settingsPaneIds.includes(id) ? id : null;
}

export function paneLabelKey(id: string): string {
  return settingsPaneIds.includes(id) ? `settings.pane.${id}` : id;
}

/** The pane a navigation request resolves to: the requested one when listed, else the first. */
export function resolvePane(groups: SettingsGroupDef[], requested: string | null): string {
  const all = groups.flatMap((g) => g.panes.map((p) => p.id));
  if (requested && all.includes(requested)) return requested;
  return all[0] ?? '';
}
