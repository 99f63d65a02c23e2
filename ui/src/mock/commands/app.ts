// Commands of the app and its windows: snapshot, windows, settings, updates, feedback, the panel.

import { type Handlers, param, sleep, clone, msg, state, log } from '../state';
import { buildSnapshot } from '../snapshot';
import { emit, publish, hidePanel } from '../events';

export function updateFails(step: string): void {
  if (param('updateFail') === step) throw msg(`The update ${step} failed.`, `Update-Schritt „${step}“ fehlgeschlagen.`);
}

export const appCommands = {
  get_snapshot: () => buildSnapshot(),
  open_main_window: (a) => {
    log('open_main_window', a);
    emit('main://navigate', { page: a.page ?? 'heute', pane: null, section: a.section ?? null });
    hidePanel('openMain');
  },
  open_settings_window: (a) => {
    log('open_settings_window', a);
    emit('main://navigate', { page: 'einstellungen', pane: a.tab ?? null, section: a.section ?? null });
    hidePanel('openSettings');
  },
  open_reports_window: () => {
    emit('main://navigate', { page: 'berichte', pane: null, section: null });
    hidePanel('openReports');
  },
  main_set_dirty: (a) => log('main_set_dirty', a.dirty),
  close_main_window: (a) => log('close_main_window', a.force),
  quit_app: () => log('quit_app'),
  open_external: (a) => {
    log('open_external', a.target);
    if (typeof a.target === 'string' && /^https?:\/\//i.test(a.target)) window.open(a.target, '_blank', 'noopener,noreferrer');
  },
  reveal_path: (a) => log('reveal_path', a.path),
  open_data_folder: () => log('open_data_folder'),
  open_log_folder: () => log('open_log_folder'),
  clear_error: () => {
    state.lastError = null;
    publish(false);
  },
  update_settings: (a) => {
    const patch = a.patch ?? {};
    const settings = state.settings as unknown as Record<string, unknown>;
    const keys = ['language', 'appearance', 'panelMode', 'trayLabel', 'launchAtLogin', 'reminder', 'idle', 'activityCaptureEnabled', 'activityCaptureTitles', 'nudge', 'billing', 'agents', 'updates'];
    for (const k of keys) {
      if (!(k in patch)) continue;
      const cur = settings[k];
      settings[k] = cur && typeof cur === 'object' && !Array.isArray(cur) && patch[k] && typeof patch[k] === 'object' ? { ...cur, ...clone(patch[k]) } : clone(patch[k]);
    }
    if (patch.backupSchedule && typeof patch.backupSchedule === 'object') state.settings.backup = { ...state.settings.backup, ...clone(patch.backupSchedule) };
    // The language is stored trimmed; an empty one follows the system again.
    if (typeof patch.language === 'string') settings.language = patch.language.trim() || null;
    publish(false);
  },
  set_toggle_shortcut: async (a) => {
    await sleep(150);
    state.settings.toggleShortcut = String(a.accelerator ?? '').trim();
    publish(false);
    return buildSnapshot().shell.hotkey;
  },
  configure_toggle_shortcut: () => log('configure_toggle_shortcut'),
  check_for_updates: async () => {
    await sleep(400);
    updateFails('check');
    const version = param('update');
    if (version) state.update = { version, notes: param('updateNotes') ?? msg('Faster reports and fixes.', 'Schnellere Berichte und Korrekturen.') };
    publish(false);
    return { available: Boolean(version), version: version ?? null, notes: state.update?.notes ?? null, message: version ? null : msg('Rure is up to date.', 'Rure ist aktuell.') };
  },
  download_update: async () => {
    updateFails('download');
    const total = 24 * 1024 * 1024;
    for (let i = 1; i <= 13; i += 1) {
      await sleep(150);
      emit('rerud://update-progress', { downloaded: Math.round((total * i) / 13), total });
    }
  },
  install_update: async () => {
    await sleep(600);
    updateFails('install');
  },
  whats_new_media: () => null,
  whats_new_from_swift: () => false,
  send_feedback: async (a) => {
    await sleep(500);
    log('send_feedback', a);
  },
  panel_ready: () => undefined,
  panel_report_height: () => undefined,
  panel_set_modal: () => undefined,
  panel_set_hold: () => undefined,
  panel_esc_root: () => hidePanel('escape'),
  panel_hide: (a) => hidePanel(a.reason ?? 'other'),
  panel_touch: () => undefined,
  panel_set_period: (a) => {
    state.panel.period = a.period;
    state.panel.customStart = a.customStart ?? null;
    state.panel.customEnd = a.customEnd ?? null;
    publish(false);
  },
} satisfies Partial<Handlers>;
