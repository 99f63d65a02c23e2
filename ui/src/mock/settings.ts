// Development mock: the settings page's commands in the native shapes (companion times in seconds,
// the downloaded update's version, a stored webhook secret kept when none is sent) and switches
// the browser tests use: hold settings and webhook saves in flight, fail the next save or the feedback upload.

import type { AppSettings, CommandName, CompanionStatus, Pairing, PairingOffer } from '../core/wire';

type Args = Record<string, any>;
type Handler = (args: Args) => unknown;

export interface SettingsMockHost {
  param: (name: string) => string | null;
  settings: () => AppSettings;
  webhookSecret: (id: string) => { get: () => string | null; set: (secret: string | null) => void } | null;
  publish: (dataChanged?: boolean) => void;
  newId: () => string;
  german: boolean;
}

const now = () => Math.floor(Date.now() / 1000);
const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export function settingsHandlers(base: Record<string, Handler>, host: SettingsMockHost): Partial<Record<CommandName, Handler>> {
  const { param } = host;
  const msg = (en: string, de: string) => (host.german ? de : en);
  let held: (() => void)[] | null = null;
  const calls = new Map<string, number>();
  const counted = (name: CommandName, handler: Handler): Handler => (a) => {
    calls.set(name, (calls.get(name) ?? 0) + 1);
    return handler(a);
  };
  let failNext: string | null = null;
  let feedbackFails = param('feedbackFail') === '1';
  const started = now();
  let pairings: Pairing[] = [
    {
      id: 'PAIR-DEMO-0001',
      state: 'active',
      deviceName: msg('Demo phone', 'Demo-Telefon'),
      createdAt: started - 12 * 86_400,
      expiresAt: started - 12 * 86_400 + 600,
      claimedAt: started - 12 * 86_400 + 30,
      lastSeenAt: started - 3_600,
      claimCode: '4711',
    },
  ];
  const companion = (): CompanionStatus => ({
    enabled: param('companion') !== '0',
    listening: param('companionListening') !== '0',
    port: 47_820,
    error: param('companionListening') === '0' ? msg('Port 47820 is in use.', 'Port 47820 ist belegt.') : null,
    pairings: pairings.map((p) => ({ ...p, state: p.state === 'waiting' && p.expiresAt <= now() ? 'expired' : p.state })),
    receivedThisSession: 2,
  });

  if (typeof window !== 'undefined') {
    (window as unknown as { __rureSettingsMock: unknown }).__rureSettingsMock = {
      /** Keeps every `update_settings` and `save_webhook` answer back until `release`. */
      hold: () => (held ??= []),
      /** Lets `count` held saves answer (all when not given); with none left waiting, saves run freely again. */
      release: (count?: number) => {
        const waiting = held ?? [];
        for (const go of waiting.splice(0, count ?? waiting.length)) go();
        if (count === undefined) held = null;
      },
      failNextSave: (text: string) => (failNext = text),
      /** How often a command was called since the page loaded. */
      calls: (name: string) => calls.get(name) ?? 0,
      failFeedback: (on: boolean) => (feedbackFails = on),
      /** Lets the phone claim the pairing with `id`. */
      claim: (id: string, deviceName = 'Pixel', claimCode = '2048') => {
        pairings = pairings.map((p) => (p.id === id ? { ...p, state: 'active', deviceName, claimCode, claimedAt: now(), lastSeenAt: now() } : p));
      },
    };
  }

  const own: Partial<Record<CommandName, Handler>> = {
    set_toggle_shortcut: (a) => base.set_toggle_shortcut(a),
    update_settings: async (a) => {
      if (held) await new Promise<void>((go) => held?.push(go));
      if (failNext !== null) {
        const text = failNext;
        failNext = null;
        throw text;
      }
      const patch = a.patch ?? {};
      // The mini timer record is stored whole, like the other records.
      if (patch.miniTimer && typeof patch.miniTimer === 'object') host.settings().miniTimer = { ...patch.miniTimer };
      return base.update_settings(a);
    },
    download_update: async (a) => {
      await base.download_update(a);
      return param('downloadVersion') ?? param('update') ?? '';
    },
    whats_new_from_swift: () => false,
    send_feedback: async (a) => {
      await sleep(200);
      if (feedbackFails) throw msg('The upload failed.', 'Das Hochladen ist fehlgeschlagen.');
      return base.send_feedback(a);
    },
    companion_status: () => companion(),
    companion_start_pairing: (): PairingOffer => {
      const id = host.newId();
      const seconds = Number(param('pairSeconds') ?? 600);
      pairings.push({ id, state: 'waiting', deviceName: null, createdAt: now(), expiresAt: now() + seconds, claimedAt: null, lastSeenAt: null, claimCode: null });
      return {
        id,
        qrSvg: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10" fill="#fff"/><rect x="1" y="1" width="3" height="3"/></svg>',
        expiresAt: now() + seconds,
      };
    },
    companion_revoke: (a) => {
      if (!pairings.some((p) => p.id === a.id)) throw msg('No such pairing.', 'Diese Kopplung gibt es nicht.');
      pairings = pairings.filter((p) => p.id !== a.id);
      return companion();
    },
    mcp_status: (a) => ({ ...(base.mcp_status(a) as object), bundled: param('mcpBundled') !== '0' }),
    save_webhook: async (a) => {
      if (held) await new Promise<void>((go) => held?.push(go));
      const input = a.input ?? {};
      const stored = input.id ? host.webhookSecret(input.id) : null;
      const kept = stored?.get() ?? null;
      const id = base.save_webhook(a) as string;
      // No secret sent keeps the stored one; an empty text removes it.
      if (stored && input.secret === null) stored.set(kept);
      else if (input.secret === '') host.webhookSecret(id)?.set(null);
      host.publish(true);
      return id;
    },
    backup_restore: async (a) => {
      // An unencrypted file is restored without a password.
      if (param('backupEncrypted') === '0' && a.password === null) {
        await sleep(200);
        return undefined;
      }
      return base.backup_restore(a);
    },
    backup_pick_file: (a) => {
      const file = base.backup_pick_file(a) as Record<string, unknown>;
      if (param('backupEncrypted') === '0') file.encrypted = false;
      const summary = file.summary as Record<string, unknown>;
      summary.earliest = '2026-01-05T08:00:00.000Z';
      summary.latest = '2026-12-01T17:00:00.000Z';
      return file;
    },
  };
  return Object.fromEntries(Object.entries(own).map(([name, h]) => [name, counted(name as CommandName, h as Handler)]));
}
