// Reports and exports, webhooks, the companion, the MCP runtime and the agent tools.

import { buildReport, readReportQuery } from '../reports';
import { type CompanionStatus } from '../../core/wire';
import { type Handlers, param, sleep, clone, iso, text, msg, mockId, state, clientOf, mergeKnownKeys, books, checkNameShape, checkNameFree } from '../state';
import { publish } from '../events';

export function companionStatus(): CompanionStatus {
  return { enabled: true, listening: true, port: 47_820, error: null, pairings: clone(state.pairings), receivedThisSession: 0 };
}

/** "exportCancel=1" answers every export as a cancelled save dialog, "exportFail=1" as a failed write. */
export async function exportFile(path: string): Promise<{ path: string | null }> {
  await sleep(150);
  if (param('exportFail') === '1') throw text('menubar.export.error');
  return { path: param('exportCancel') === '1' ? null : path };
}

// The native side's text for a webhook id it does not hold.
const WEBHOOK_NOT_FOUND = 'Webhook not found';

export const integrationCommands = {
  get_report: async (a) => {
    await sleep(80);
    if (param('reportFail') === '1') throw msg('The database could not be read.', 'Die Datenbank konnte nicht gelesen werden.');
    return buildReport(books(), a.query);
  },
  export_csv: () => exportFile('/home/demo/Documents/rure-export.csv'),
  export_report_csv: (a) => {
    readReportQuery(a.query);
    return exportFile('/home/demo/Documents/rure-report.csv');
  },
  export_timesheet_pdf: (a) => {
    readReportQuery(a.query);
    const c = clientOf(a.clientId);
    if (!c) return { path: null };
    return exportFile(`/home/demo/Documents/${(c.name ?? '').replace(/[^\p{L}\p{N}]+/gu, '-')}-timesheet.pdf`);
  },
  list_webhooks: () =>
    state.webhooks.map((w) => ({
      id: w.id,
      name: w.name,
      url: w.url,
      events: clone(w.events),
      isActive: w.isActive,
      retryAttempts: w.retryAttempts,
      timeoutMs: w.timeoutMs,
      hasSecret: Boolean(w.secret),
      createdAt: w.createdAt,
      updatedAt: w.updatedAt,
      lastDelivery: clone(w.lastDelivery),
    })),
  save_webhook: (a) => {
    const input = { ...a.input };
    const existing = state.webhooks.find((w) => w.id === input.id);
    // Refused as the native side refuses it, with its texts.
    const name = String(input.name ?? existing?.name ?? '');
    checkNameShape('Webhook name', name);
    const url = String(input.url ?? existing?.url ?? '').trim();
    if (!url) throw 'Webhook URL is required';
    if (!URL.canParse(url)) throw 'Invalid URL format';
    if (!/^https:\/\//i.test(url)) throw 'Webhook URL must use HTTPS';
    if ((input.events ?? existing?.events ?? []).length === 0) throw 'Webhook events is required';
    checkNameFree(name, state.webhooks.filter((w) => w !== existing).map((w) => w.name), 'A webhook with this name already exists');
    if ('url' in input) input.url = url;
    // An id names a webhook to change, which may have been deleted meanwhile.
    if (input.id && !existing) throw WEBHOOK_NOT_FOUND;
    const now = iso(Date.now());
    if (existing) {
      mergeKnownKeys(existing, input);
      return existing.id;
    }
    const id = mockId();
    state.webhooks.push({
      id,
      name: input.name ?? null,
      url,
      events: clone(input.events ?? []),
      isActive: input.isActive ?? true,
      retryAttempts: input.retryAttempts ?? 3,
      timeoutMs: input.timeoutMs ?? 10_000,
      secret: input.secret ?? null,
      createdAt: now,
      updatedAt: now,
      lastDelivery: null,
    });
    return id;
  },
  delete_webhook: (a) => {
    if (!state.webhooks.some((w) => w.id === a.id)) throw WEBHOOK_NOT_FOUND;
    state.webhooks = state.webhooks.filter((w) => w.id !== a.id);
  },
  test_webhook: async (a) => {
    if (!state.webhooks.some((w) => w.id === a.id)) throw WEBHOOK_NOT_FOUND;
    await sleep(700);
    return { kind: 'success', statusCode: 200, message: null };
  },
  list_webhook_deliveries: (a) => {
    const now = Date.now();
    const webhookId = a.webhookId || state.webhooks[0]?.id;
    if (!state.webhooks.some((w) => w.id === webhookId)) return [];
    const delivery = (n: number, event: string, ago: number, status: string, responseCode: number, attempts: number) => ({
      id: `${webhookId}-D${n}`,
      webhookId,
      event,
      status,
      attempts,
      responseCode,
      responseBody: null,
      createdAt: iso(now - ago),
      lastAttemptAt: iso(now - ago),
      nextRetryAt: status === 'retrying' ? iso(now + 300_000) : null,
    });
    return [
      delivery(3, 'time_entry_started', 600_000, 'retrying', 502, 2),
      delivery(2, 'time_entry_stopped', 2 * 3_600_000, 'delivered', 200, 1),
      delivery(1, 'time_entry_started', 3 * 3_600_000, 'delivered', 200, 1),
    ].slice(0, Math.min(500, Math.max(1, Number(a.limit) || 1)));
  },
  companion_status: () => companionStatus(),
  companion_start_pairing: () => {
    const id = mockId();
    setTimeout(() => {
      const at = Date.now();
      state.pairings.push({ id, state: 'active', deviceName: msg('New phone', 'Neues Telefon'), createdAt: at - 5000, expiresAt: at + 115_000, claimedAt: at, lastSeenAt: at, claimCode: null });
      publish(false);
    }, 5000);
    return { id, qrSvg: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10" fill="#fff"/><rect x="1" y="1" width="3" height="3"/></svg>', expiresAt: Date.now() + 120_000 };
  },
  companion_revoke: (a) => {
    state.pairings = state.pairings.filter((p) => p.id !== a.id);
    return companionStatus();
  },
  mcp_status: () => ({ bundled: true, runtimePath: '/opt/rure/bin/rerud-mcp', clients: clone(state.mcpClients) }),
  install_mcp: (a) => {
    const row = state.mcpClients.find((c) => c.client === a.client);
    if (!row) throw msg('Unknown AI client.', 'Unbekannter KI-Client.');
    row.installed = true;
  },
  uninstall_mcp: (a) => {
    const row = state.mcpClients.find((c) => c.client === a.client);
    if (row) row.installed = false;
  },
  agent_tools_status: () =>
    ['claude', 'codex', 'antigravity'].map((tool) => ({
      tool,
      displayName: tool.replace(/^./, (c) => c.toUpperCase()),
      detected: tool !== 'antigravity',
      enabled: state.runtime.aiTools[tool],
      idleMinutes: state.settings.agents.idleMinutes[tool] ?? 5,
      configPath: tool === 'antigravity' ? null : `/home/demo/.${tool}/settings.json`,
      error: param('errors') === '1' && tool === 'claude' ? msg('The hook no longer works.', 'Der Hook funktioniert nicht mehr.') : null,
    })),
  retry_suite_sync: () => publish(false),
  set_agent_tool_enabled: (a) => {
    state.runtime.aiTools[a.tool] = Boolean(a.enabled);
    publish(false);
    return { ok: true, message: null };
  },
} satisfies Partial<Handlers>;
